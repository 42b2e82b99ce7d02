-- The ladder's first schema: players and their token hashes, robots and
-- their immutable versions, matches with their slots and leases, results,
-- recordings, rating history and named counters.
CREATE TABLE players (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL
);

CREATE TABLE tokens (
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('player', 'worker')),
  player_id INTEGER REFERENCES players (id),
  label TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL
);

CREATE TABLE robots (
  id INTEGER PRIMARY KEY,
  player_id INTEGER NOT NULL REFERENCES players (id),
  name TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL
);

CREATE TABLE versions (
  id INTEGER PRIMARY KEY,
  robot_id INTEGER NOT NULL REFERENCES robots (id),
  number INTEGER NOT NULL,
  hash TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  state TEXT NOT NULL,
  failure_outcome TEXT NOT NULL DEFAULT '',
  failure_line TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL,
  UNIQUE (robot_id, hash),
  UNIQUE (robot_id, number)
);
CREATE INDEX versions_by_hash ON versions (hash);

CREATE TABLE version_files (
  version_id INTEGER NOT NULL REFERENCES versions (id),
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  content BLOB NOT NULL,
  PRIMARY KEY (version_id, position)
);

CREATE TABLE matches (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  seed INTEGER NOT NULL,
  state TEXT NOT NULL,
  lease_key TEXT NOT NULL DEFAULT '',
  lease_worker TEXT NOT NULL DEFAULT '',
  lease_deadline_ms INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL,
  finished_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX matches_by_state ON matches (state, kind, id);

CREATE TABLE match_slots (
  match_id INTEGER NOT NULL REFERENCES matches (id),
  slot INTEGER NOT NULL,
  version_id INTEGER NOT NULL REFERENCES versions (id),
  placed INTEGER NOT NULL DEFAULT 0,
  place INTEGER NOT NULL DEFAULT 0,
  kills INTEGER NOT NULL DEFAULT 0,
  survived REAL NOT NULL DEFAULT 0,
  outcome TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (match_id, slot)
);
CREATE INDEX match_slots_by_version ON match_slots (version_id, match_id);

CREATE TABLE results (
  match_id INTEGER PRIMARY KEY REFERENCES matches (id),
  worker TEXT NOT NULL,
  accepted_ms INTEGER NOT NULL,
  results_json TEXT NOT NULL
);

CREATE TABLE recordings (
  match_id INTEGER PRIMARY KEY REFERENCES matches (id),
  data BLOB NOT NULL
);

CREATE TABLE ratings (
  version_id INTEGER NOT NULL REFERENCES versions (id),
  at_ms INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  rating REAL NOT NULL,
  low REAL NOT NULL,
  high REAL NOT NULL,
  matches INTEGER NOT NULL,
  PRIMARY KEY (version_id, seq)
);

CREATE TABLE counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
