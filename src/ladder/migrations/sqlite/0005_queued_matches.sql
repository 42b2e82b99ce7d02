-- Nothing to change in SQLite (PostgreSQL's file of this number adds the
-- index its lease query scans).
SELECT 1;
