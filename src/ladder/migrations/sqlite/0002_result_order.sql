-- Results numbered in the order they were accepted: matches finish out of
-- their id order, so a reader that takes the results since its last look
-- follows this number, never the match id.
CREATE TABLE result_order (
  seq INTEGER PRIMARY KEY,
  match_id INTEGER NOT NULL UNIQUE REFERENCES matches (id)
);
INSERT INTO result_order (match_id) SELECT match_id FROM results ORDER BY accepted_ms, match_id;
