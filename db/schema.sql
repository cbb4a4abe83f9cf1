-- The mailtarvo schema (placeholder until the full schema lands).
CREATE SEQUENCE mtid_mailid_seq;
