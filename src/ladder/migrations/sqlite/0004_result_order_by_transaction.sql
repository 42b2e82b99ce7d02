-- Nothing to change in SQLite: it commits one transaction at a time, so the
-- results' numbers already follow their commits. (PostgreSQL's file of this
-- number orders its results by transaction id instead.)
SELECT 1;
