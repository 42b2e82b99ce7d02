-- Results are read in the order of the transactions that accepted them, by
-- transaction id, and only below the oldest transaction still running: then
-- a result committed later can never sort before one already read, and no
-- lock has to keep accepting transactions in line until their commits (the
-- number taken under such a lock held every result's commit, disk flush
-- included, one after the other). The results from before get their old
-- numbers as ids: each of them was taken by a transaction with an id of its
-- own, so every one lies below the ids of the transactions to come.
ALTER TABLE result_order ADD COLUMN xact xid8;
UPDATE result_order SET xact = seq::text::xid8;
ALTER TABLE result_order ALTER COLUMN xact SET DEFAULT pg_current_xact_id();
ALTER TABLE result_order ALTER COLUMN xact SET NOT NULL;
CREATE UNIQUE INDEX result_order_by_xact ON result_order (xact);
