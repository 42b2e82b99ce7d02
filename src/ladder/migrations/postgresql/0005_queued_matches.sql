-- The queued matches in the order a lease takes them (qualifications first,
-- then by id), so that a lease reads the first row it can take and stops;
-- and the leased ones by deadline, so that finding the expired ones reads
-- those alone. Every lease and result leaves a dead entry behind in an index
-- on the state, which a scan of all the open matches' entries read by the
-- thousand at every lease; a scan that stops early, or reads a narrow
-- range, passes few of them and marks those it passes.
CREATE INDEX matches_queued ON matches ((kind <> 'qualification'), id) WHERE state = 'queued';
CREATE INDEX matches_leased ON matches (lease_deadline_ms) WHERE state = 'leased';
