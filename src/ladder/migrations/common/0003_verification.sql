-- Results checked by replay: a replay names the match it checks and the
-- workers it must not go to; a result keeps the hash of its outcome, the
-- build it was played with and whether a replay disputed it; flagged
-- workers get no more work until an operator clears them.
ALTER TABLE matches ADD COLUMN verifies BIGINT NOT NULL DEFAULT 0;
ALTER TABLE matches ADD COLUMN avoid_workers TEXT NOT NULL DEFAULT '';
ALTER TABLE results ADD COLUMN result_hash TEXT NOT NULL DEFAULT '';
ALTER TABLE results ADD COLUMN build TEXT NOT NULL DEFAULT '';
ALTER TABLE results ADD COLUMN disputed INTEGER NOT NULL DEFAULT 0;
CREATE INDEX matches_by_verified ON matches (verifies);

CREATE TABLE worker_flags (
  label TEXT PRIMARY KEY,
  reason TEXT NOT NULL,
  flagged_ms BIGINT NOT NULL
);
