-- The mailtarvo schema: every table, view and sequence that the modules name, written once
-- from the modules that own them.
--
-- FOR A NEW, EMPTY DATABASE ONLY. Run it once per database:
--   psql -v ON_ERROR_STOP=1 -d mailtarvo -f db/schema.sql
-- It creates objects and fills emailtreebox and the customer base data's starter set; it
-- never alters or drops anything,
-- so running it on a database that already holds the schema fails at the first
-- CREATE (nothing is changed by such a run).
--
-- Names are exactly the modules' names: mixed-case identifiers are double-quoted
-- ("MailID", "MStatus", "Userid", "DirID", ...), all-lower-case ones are bare
-- (mrepi, popid, folderid, imageguid, mailid, refid, msgid, ...). Types follow the
-- modules: integer = 32-bit integer, text and "long text" = text, timestamp =
-- timestamp without time zone (local time).
--
-- Owners: the per-mail tables, mulid, vmaction and mtid_mailid_seq belong to the store
-- step; emaildirimap to IMAP reception; imapworklist to the work-list replay;
-- emailtreebox (pre-filled) and emaildir to the folder tree; mmemo to the mail list;
-- groupsendlink to group mailing; plinker to contact import; emaillabel, mailsigend,
-- mailsetsigend and mailtemplate to the options; emailuser and blacklist to the
-- accounts; emailrule to the rules; custtrack, custtype, custfrom, dictionaries,
-- clientcard and custlinker to customer management. vquerylinker is what the address
-- chooser reads. scheduler, scheduler_status and schedulertree belong to the host;
-- account deletion only clears them by account, so they hold just that key column.

SET client_min_messages = warning;
SET search_path = public;

-- ---------------------------------------------------------------------------
-- Sequences that the modules draw from by name (nextval('...'::regclass)) or that
-- a serial key of theirs is named after. Sequences of plain serial columns are
-- created with the column.
-- ---------------------------------------------------------------------------
CREATE SEQUENCE mtid_mailid_seq;          -- "MailID" of every mail
CREATE SEQUENCE mtid_mailuser_seq;        -- emailuser."Userid"
CREATE SEQUENCE mtid_custid_seq;          -- clientcard."CustID"
CREATE SEQUENCE "custlinker_LinkID_seq";  -- custlinker."LinkID" and emaildir."DirID"

-- ---------------------------------------------------------------------------
-- the per-mail tables: the seven per-mail tables, ten shards each. Suffix = last decimal
-- digit of "MailID". Identifiers in the loop come only from the loop digit.
-- ---------------------------------------------------------------------------
DO $shards$
DECLARE
    d integer;
BEGIN
    FOR d IN 0..9 LOOP
        -- mail<d>: one row per mail
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "MailID"        integer   NOT NULL,
                "Pri"           integer   NOT NULL DEFAULT 1,
                "Atta"          integer   NOT NULL DEFAULT 0,
                "MSubject"      text,
                "DispFromMail"  text,
                "DispToMail"    text,
                "DispCC"        text,
                "SendDate"      timestamp without time zone,
                "CreateDate"    timestamp without time zone DEFAULT LOCALTIMESTAMP(0),
                "MSize"         integer   NOT NULL DEFAULT 0,
                "isSend"        integer   NOT NULL DEFAULT 0,  -- 1 own (sent) mail; 2 a draft handed to
                                                             -- the server whose answer never came
                "MFrom"         text      DEFAULT '',
                "FileGuid"      text,
                "FileDate"      text,
                "RecpopID"      integer,
                "FileNGuid"     text      DEFAULT '',
                "ReadReceiptTo" text      DEFAULT '',
                imageguid       text,
                CONSTRAINT %2$I PRIMARY KEY ("MailID")
            )$f$, 'mail' || d, 'mail' || d || '_pkey');
        EXECUTE format('CREATE INDEX %I ON %I ("SendDate")', 'mail' || d || '_senddate_idx', 'mail' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("RecpopID")', 'mail' || d || '_recpopid_idx', 'mail' || d);

        -- mfrom<d>: lower-case search copy of the address lists and subject
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "MailID"    integer NOT NULL,
                "FromMail"  text,
                "ToMail"    text,
                "CC"        text,
                "BCC"       text,
                "QSubject"  text,
                "ReplyMail" text,
                CONSTRAINT %2$I PRIMARY KEY ("MailID")
            )$f$, 'mfrom' || d, 'mfrom' || d || '_pkey');

        -- mdfrom<d>: display copy of the address lists
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "MailID"   integer NOT NULL,
                "FromMail" text,
                "ToMail"   text,
                "CC"       text,
                "BCC"      text,
                CONSTRAINT %2$I PRIMARY KEY ("MailID")
            )$f$, 'mdfrom' || d, 'mdfrom' || d || '_pkey');

        -- maction<d>: state of a mail. Columns that the store step or the
        -- filing service (which leaves out mrepi) do not write default to 0.
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "MailID"       integer NOT NULL,
                "MRead"        integer NOT NULL DEFAULT 0,
                "MStatus"      integer NOT NULL DEFAULT 0,
                "MPopID"       integer NOT NULL DEFAULT 0,
                "CustID"       integer NOT NULL DEFAULT 0,
                "CustFolderID" integer NOT NULL DEFAULT 0,
                "MReid"        integer NOT NULL DEFAULT 0,
                "CustLinkID"   integer NOT NULL DEFAULT 0,
                "MGroup"       integer NOT NULL DEFAULT 0,
                mrepi          integer NOT NULL DEFAULT 0,
                "MRe"          integer NOT NULL DEFAULT 0,
                "MTop"         integer NOT NULL DEFAULT 0,
                "MLabID"       integer DEFAULT 0,
                "MColor"       integer NOT NULL DEFAULT 0,
                "Remind"       integer NOT NULL DEFAULT 0,
                "RemindDate"   timestamp without time zone,
                CONSTRAINT %2$I PRIMARY KEY ("MailID")
            )$f$, 'maction' || d, 'maction' || d || '_pkey');
        -- list scopes and unread counts
        EXECUTE format('CREATE INDEX %I ON %I ("MPopID", "MStatus")', 'maction' || d || '_mpopid_mstatus_idx', 'maction' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("MStatus")', 'maction' || d || '_mstatus_idx', 'maction' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("CustFolderID")', 'maction' || d || '_custfolderid_idx', 'maction' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("CustID", "CustLinkID")', 'maction' || d || '_custid_custlinkid_idx', 'maction' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("CustLinkID")', 'maction' || d || '_custlinkid_idx', 'maction' || d);
        EXECUTE format('CREATE INDEX %I ON %I ("MLabID")', 'maction' || d || '_mlabid_idx', 'maction' || d);

        -- mtext<d>: plain text of the HTML body, lower case
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "MailID" integer NOT NULL,
                "HText"  text,
                CONSTRAINT %2$I PRIMARY KEY ("MailID")
            )$f$, 'mtext' || d, 'mtext' || d || '_pkey');

        -- matta<d>: one row per stored body part; "AttaID" generated by the database
        EXECUTE format($f$
            CREATE TABLE %1$I (
                "AttaID"       serial  NOT NULL,
                "MailID"       integer NOT NULL,
                "AttaGuid"     text,
                "FileType"     integer,
                "FileName"     text,
                "FileSize"     integer DEFAULT 0,
                "ContentID"    text,
                "DispFileName" text,
                popid          integer,
                CONSTRAINT %2$I PRIMARY KEY ("AttaID")
            )$f$, 'matta' || d, 'matta' || d || '_pkey');
        EXECUTE format('CREATE INDEX %I ON %I ("MailID")', 'matta' || d || '_mailid_idx', 'matta' || d);

        -- ref<d>: threading headers (lower-case column names)
        EXECUTE format($f$
            CREATE TABLE %1$I (
                mailid integer NOT NULL,
                refid  text,
                msgid  text,
                CONSTRAINT %2$I PRIMARY KEY (mailid)
            )$f$, 'ref' || d, 'ref' || d || '_pkey');
    END LOOP;
END
$shards$;

-- Search indexes of the mail list's quick search (LIKE '%text%' on the lower-case search
-- copies, the body text and attachment names). Trigrams serve texts of three characters
-- and more; a two-character text (the common Chinese search word) has no trigram, so the
-- same columns also carry an index of their two-character pieces, asked with @> beside the
-- LIKE.
CREATE EXTENSION pg_trgm;
-- Every mail's body text passes through them when it is stored, so they run in built-in C
-- functions alone, with no row per character. mt_pairs: the text cut into pairs from its
-- first character and again from its second (a U+0001 mark after each pair, then split
-- there), repeats and all. A text holding U+0001 itself (never typed into a search) loses
-- the pairs with it and gains some single characters, which no two-character search asks
-- for. mt_bigrams: those pairs made distinct by a tsvector, which sorts its lexemes
-- bytewise. A tsvector holds at most 1 MB of lexemes and silently garbles what lies
-- beyond, and the pairs hold each byte of the text twice: a text of more than 524,287
-- bytes keeps its pairs as they come (the index takes each key once all the same). Not
-- STRICT, so that the planner folds their bodies into the index expressions and the
-- searches (a NULL gives NULL all the same): called as a function mt_bigrams was parsed
-- and planned again for every stored row.
CREATE FUNCTION mt_pairs(t text) RETURNS text[]
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$ SELECT array_remove(string_to_array(
                     regexp_replace(left(t, length(t) / 2 * 2), '..', E'\\&\x01', 'g')
                  || regexp_replace(substr(t, 2, (length(t) - 1) / 2 * 2), '..', E'\\&\x01', 'g'),
                  E'\x01'), '') $$;
CREATE FUNCTION mt_bigrams(t text) RETURNS text[]
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$ SELECT CASE WHEN octet_length(t) <= 524287 THEN tsvector_to_array(array_to_tsvector(mt_pairs(t)))
                      ELSE mt_pairs(t) END $$;
DO $search$
DECLARE
    d integer;
    c text;
BEGIN
    FOR d IN 0..9 LOOP
        FOREACH c IN ARRAY ARRAY['FromMail', 'ToMail', 'CC', 'QSubject'] LOOP
            EXECUTE format('CREATE INDEX %I ON %I USING gin (%I gin_trgm_ops)',
                           'mfrom' || d || '_' || lower(c) || '_trgm', 'mfrom' || d, c);
            EXECUTE format('CREATE INDEX %I ON %I USING gin (mt_bigrams(%I))',
                           'mfrom' || d || '_' || lower(c) || '_bigram', 'mfrom' || d, c);
        END LOOP;
        EXECUTE format('CREATE INDEX %I ON %I USING gin ("HText" gin_trgm_ops)', 'mtext' || d || '_htext_trgm', 'mtext' || d);
        EXECUTE format('CREATE INDEX %I ON %I USING gin (mt_bigrams("HText"))', 'mtext' || d || '_htext_bigram', 'mtext' || d);
        EXECUTE format('CREATE INDEX %I ON %I USING gin ("FileName" gin_trgm_ops) WHERE "FileType" = 4',
                       'matta' || d || '_filename_trgm', 'matta' || d);
        EXECUTE format('CREATE INDEX %I ON %I USING gin (mt_bigrams("FileName")) WHERE "FileType" = 4',
                       'matta' || d || '_filename_bigram', 'matta' || d);
    END LOOP;
END
$search$;

-- mulid (not sharded): server identity of each mail
CREATE TABLE mulid (
    "MailID"    integer NOT NULL,
    "UIDL"      text,
    "MessageID" text,
    popid       integer,
    folderid    integer,
    msenddate   timestamp without time zone,
    uidiid      integer,                      -- emaildirimap.iid of the server folder "UIDL"
                                              -- belongs to (with its UIDVALIDITY); NULL unknown
    CONSTRAINT mulid_pkey PRIMARY KEY ("MailID")
);
-- the decoder's stored-row check, POP and IMAP forms
CREATE INDEX mulid_popid_uidl_idx ON mulid (popid, "UIDL");
CREATE INDEX mulid_popid_folderid_uidl_idx ON mulid (popid, folderid, "UIDL");
-- the IMAP sent-box match
CREATE INDEX mulid_messageid_idx ON mulid ("MessageID");

-- vmaction: the ten maction shards united; used for counting
DO $view$
BEGIN
    EXECUTE 'CREATE VIEW vmaction AS '
        || (SELECT string_agg(format('SELECT * FROM %I', 'maction' || d), ' UNION ALL ' ORDER BY d)
              FROM generate_series(0, 9) AS d);
END
$view$;

-- ---------------------------------------------------------------------------
-- the account tables: accounts and blacklist
-- ---------------------------------------------------------------------------
CREATE TABLE emailuser (
    "Userid"      integer NOT NULL DEFAULT nextval('mtid_mailuser_seq'::regclass),
    "SortID"      integer,
    "EmailAddr"   text,
    "PassWord"    text,
    "Dispname"    text,
    "Sendname"    text,
    "IsUse"       integer NOT NULL DEFAULT 0,
    "Status"      integer NOT NULL DEFAULT 0,
    "Ispop"       integer,
    "Popadd"      text,
    "Popssl"      integer DEFAULT 0,
    "popPort"     integer,
    "popsslPort"  integer,
    "Imapadd"     text,
    "Imapssl"     integer DEFAULT 0,
    "ImapPort"    integer,
    "ImapsslPort" integer,
    "Smtpadd"     text,
    "Smtpssl"     integer DEFAULT 0,
    "SmtpPort"    integer,
    "SmtpsslPort" integer,
    "RecGB"       integer DEFAULT 0,
    "SendGB"      integer DEFAULT 0,
    "IsRecauot"   integer DEFAULT 1,
    "RcvTime"     integer DEFAULT 15,
    "DelMailDay"  integer DEFAULT -1,
    "Timeout"     integer DEFAULT 60,
    "PlainAuth"   integer DEFAULT 0,     -- 1: the password may go without TLS (POP3, IMAP, SMTP)
    cc            text,
    bcc           text,
    reemailadds   text,
    "isTarvo"     integer,
    isweb         integer,
    CONSTRAINT emailuser_pkey PRIMARY KEY ("Userid")
);
ALTER SEQUENCE mtid_mailuser_seq OWNED BY emailuser."Userid";
CREATE INDEX emailuser_sortid_idx ON emailuser ("SortID");

CREATE TABLE blacklist (
    lkey       serial  NOT NULL,   -- sequence blacklist_lkey_seq
    ltype      integer NOT NULL DEFAULT 0,
    lname      text,
    lblackname text,
    CONSTRAINT blacklist_pkey PRIMARY KEY (lkey)
);

-- ---------------------------------------------------------------------------
-- the folder tree: boxes and folders
-- ---------------------------------------------------------------------------
CREATE TABLE emailtreebox (
    "BoxTreeID"  integer NOT NULL,
    "BoxID"      integer NOT NULL,
    "BoxName"    text,
    "TypeID"     integer NOT NULL,
    "SortID"     integer NOT NULL DEFAULT 0,
    "Status"     integer NOT NULL DEFAULT 0,
    "popID"      integer NOT NULL DEFAULT 0,
    "ImageIndex" integer NOT NULL DEFAULT 0,
    CONSTRAINT emailtreebox_pkey PRIMARY KEY ("BoxTreeID")
);
-- One row per code. Account boxes (TypeID 1) carry the folder ids of the per-mail tables
-- (-5 inbox, -6 drafts, -7 sent, -8 group mail, -10 deleted) and -9 for the junk
-- box (our choice: the folder tree leaves it to the data). Global views (TypeID 0)
-- have no folder: their BoxTreeID is the negated view code, which no mail uses.
INSERT INTO emailtreebox ("BoxTreeID", "BoxID", "BoxName", "TypeID", "SortID", "Status", "popID", "ImageIndex") VALUES
    (  -5,   0, '收件箱',     1, 1, 0, 0,  1),
    (  -6,  10, '草稿箱',     1, 2, 0, 0,  2),
    (  -7,  20, '已发送邮件', 1, 3, 0, 0,  3),
    (  -8,  30, '群发邮件',   1, 4, 0, 0,  5),
    (  -9,  40, '垃圾邮件',   1, 5, 0, 0,  6),
    ( -10,  50, '已删除邮件', 1, 6, 0, 0,  7),
    (-100, 100, '未读邮件',   0, 1, 0, 0,  8),
    (-101, 101, '追踪邮件',   0, 2, 0, 0,  9),
    (-110, 110, '星标邮件',   0, 3, 0, 0, 10),
    (-120, 120, '标签邮件',   0, 4, 0, 0, 11),
    (-130, 130, '跟进邮件',   0, 5, 0, 0, 12);

CREATE TABLE emaildir (
    "DirID"    integer NOT NULL DEFAULT nextval('"custlinker_LinkID_seq"'::regclass),
    "ParentID" integer NOT NULL DEFAULT 0,
    "DirName"  text,
    "Status"   integer NOT NULL DEFAULT 0,
    popid      integer NOT NULL DEFAULT 0,
    typeid     integer NOT NULL DEFAULT 1,
    "CustID"   integer NOT NULL DEFAULT 0,
    CONSTRAINT emaildir_pkey PRIMARY KEY ("DirID")
);
CREATE INDEX emaildir_popid_idx ON emaildir (popid);
CREATE INDEX emaildir_custid_idx ON emaildir ("CustID");
CREATE INDEX emaildir_parentid_idx ON emaildir ("ParentID");

-- ---------------------------------------------------------------------------
-- IMAP reception: server folders of IMAP accounts
-- ---------------------------------------------------------------------------
CREATE TABLE emaildirimap (
    iid         serial  NOT NULL,
    dirpopid    integer NOT NULL,
    sdirname    text,
    sdirver     integer,
    dispname    text,
    dirdispname text,
    scount      integer DEFAULT 0,
    recentcount integer DEFAULT 0,
    dirtype     text,
    dirindex    integer,
    dirid       integer NOT NULL DEFAULT 0,   -- 0 until mapped
    CONSTRAINT emaildirimap_pkey PRIMARY KEY (iid)
);
CREATE INDEX emaildirimap_dirpopid_idx ON emaildirimap (dirpopid, dirindex);

-- ---------------------------------------------------------------------------
-- the IMAP work list: IMAP work list
-- ---------------------------------------------------------------------------
CREATE TABLE imapworklist (
    ilistid    serial  NOT NULL,
    mailid     integer,
    oldpop     integer,
    oldpoptype integer,
    newpop     integer,
    newpoptype integer,
    oldboxid   integer,
    newboxid   integer,
    listtype   integer,
    uidl       text,
    isok       integer DEFAULT 0,             -- NULL or 0 pending, 1 done
    uidiid     integer,                       -- emaildirimap.iid of the folder uidl belongs to
    tried      integer NOT NULL DEFAULT 0,    -- 1 a COPY/APPEND was sent, its answer unknown;
                                              -- 2 the server took it but the copy has no UID yet
    CONSTRAINT imapworklist_pkey PRIMARY KEY (ilistid)
);
CREATE INDEX imapworklist_mailid_idx ON imapworklist (mailid);
CREATE INDEX imapworklist_oldpop_idx ON imapworklist (oldpop);
CREATE INDEX imapworklist_newpop_idx ON imapworklist (newpop);

-- ---------------------------------------------------------------------------
-- the rule tables: mail rules
-- ---------------------------------------------------------------------------
CREATE TABLE emailrule (
    rulekey  serial  NOT NULL,                -- sequence emailrule_rulekey_seq
    popid    integer NOT NULL,
    send     integer NOT NULL DEFAULT 0,
    rec      integer NOT NULL DEFAULT 0,
    rulename text,
    rulejson text,
    rulememo text,
    CONSTRAINT emailrule_pkey PRIMARY KEY (rulekey)
);
CREATE INDEX emailrule_popid_idx ON emailrule (popid, rulekey);

-- ---------------------------------------------------------------------------
-- the customer tables: customers and contacts
-- ---------------------------------------------------------------------------
CREATE TABLE clientcard (
    "CustID"         integer NOT NULL DEFAULT nextval('mtid_custid_seq'::regclass),
    "CustNo"         text,
    "ShortName"      text,
    "CustName"       text,
    "GroupType"      integer,
    "CustGrade"      integer,
    "CustFrom"       integer,
    "Country"        text,
    "Address"        text,
    "CustUrl"        text,
    urlkey           text,
    "TelNo"          text,
    "FaxNo"          text,
    "Memo"           text,
    "CustColor"      integer DEFAULT 0,
    "ClientRollType" integer NOT NULL DEFAULT 0,
    custsortid       integer,
    "Status"         integer NOT NULL DEFAULT 0,
    "CreateDate"     timestamp without time zone DEFAULT LOCALTIMESTAMP(0),
    "Continent"      text,
    CONSTRAINT clientcard_pkey PRIMARY KEY ("CustID")
);
ALTER SEQUENCE mtid_custid_seq OWNED BY clientcard."CustID";
CREATE INDEX clientcard_grouptype_idx ON clientcard ("GroupType");
-- The customer list's order (custsortid, a customer without one by its id), so the list
-- reads in order instead of sorting every customer.
CREATE INDEX clientcard_listorder_idx ON clientcard ((COALESCE(custsortid, "CustID")), "CustID");
CREATE INDEX clientcard_urlkey_idx ON clientcard (urlkey);

CREATE TABLE custlinker (
    "LinkID"     integer NOT NULL DEFAULT nextval('"custlinker_LinkID_seq"'::regclass),
    "CustID"     integer NOT NULL,
    "LinkNAME"   text,
    "LinkEMAIL"  text,
    "HeadShip"   text,
    "LinkTEL"    text,
    "LinkMOBILE" text,
    "SoonAddr"   text,
    "LinkMEMO"   text,
    "LinkColor"  integer DEFAULT 0,
    "SortID"     integer,
    "Status"     integer NOT NULL DEFAULT 0,
    CONSTRAINT custlinker_pkey PRIMARY KEY ("LinkID")
);
ALTER SEQUENCE "custlinker_LinkID_seq" OWNED BY custlinker."LinkID";
CREATE INDEX custlinker_custid_idx ON custlinker ("CustID");

-- ---------------------------------------------------------------------------
-- the customer base data: base data
-- ---------------------------------------------------------------------------
CREATE TABLE custtype (
    "CtypeID"  serial  NOT NULL,              -- sequence "custtype_CtypeID_seq"
    "TypeName" text,
    "SortID"   integer,
    "Memo"     text,
    "Status"   integer NOT NULL DEFAULT 0,
    CONSTRAINT custtype_pkey PRIMARY KEY ("CtypeID")
);

CREATE TABLE custfrom (
    custfromid   serial NOT NULL,             -- sequence custfrom_custfromid_seq
    custfromname text,
    custfrommemo text,
    CONSTRAINT custfrom_pkey PRIMARY KEY (custfromid)
);

CREATE TABLE dictionaries (
    did   serial  NOT NULL,                   -- sequence dictionaries_did_seq
    dname text,
    dmemo text,
    dtype integer NOT NULL,                   -- 0 labels, 1 stages, 2 grades, 3 ways
    CONSTRAINT dictionaries_pkey PRIMARY KEY (did)
);
CREATE INDEX dictionaries_dtype_idx ON dictionaries (dtype);

-- A starter set, so that a first customer can be saved on a fresh installation (the type
-- is required); the user renames, adds and deletes them in 客户管理 -> 工具.
INSERT INTO custtype ("TypeName", "SortID", "Status") VALUES
    ('潜在客户', 1, 0), ('意向客户', 2, 0), ('成交客户', 3, 0), ('合作伙伴', 4, 0);
INSERT INTO custfrom (custfromname) VALUES
    ('展会'), ('网络推广'), ('客户介绍'), ('主动开发'), ('其他');
INSERT INTO dictionaries (dname, dtype) VALUES
    ('初次接触', 1), ('需求确认', 1), ('报价', 1), ('成交', 1),
    ('A级', 2), ('B级', 2), ('C级', 2),
    ('电话', 3), ('邮件', 3), ('拜访', 3), ('即时通讯', 3);

-- ---------------------------------------------------------------------------
-- the follow-up records: follow-up records
-- ---------------------------------------------------------------------------
CREATE TABLE custtrack (
    trackid          serial  NOT NULL,        -- sequence custtrack_trackid_seq
    custid           integer,
    tracklinkerid    integer,
    tracklinkertools integer,
    tracklabel       integer,
    trackstage       integer,
    tracksituation   text DEFAULT '',
    trackmemo        text DEFAULT '',
    trackremarks     text,
    reminddate       timestamp without time zone,
    remind           boolean NOT NULL DEFAULT false,
    createdate       timestamp without time zone DEFAULT LOCALTIMESTAMP(0),
    trackstatus      integer NOT NULL DEFAULT 3,
    CONSTRAINT custtrack_pkey PRIMARY KEY (trackid)
);
CREATE INDEX custtrack_custid_idx ON custtrack (custid);

-- ---------------------------------------------------------------------------
-- the mail list: memo of a mail (one row per mail with a memo)
-- ---------------------------------------------------------------------------
CREATE TABLE mmemo (
    "MailID" integer NOT NULL,
    "Memo"   text,
    CONSTRAINT mmemo_pkey PRIMARY KEY ("MailID")
);

-- ---------------------------------------------------------------------------
-- group mailing: recipients of a group mailing
-- ---------------------------------------------------------------------------
CREATE TABLE groupsendlink (
    gkey        serial  NOT NULL,
    sendid      integer,
    mailid      integer NOT NULL DEFAULT 0,
    linker_name text,
    linker_mail text,
    head_ship   text,
    custname    text,
    shortname   text,
    imgguid     text,
    sendok      integer NOT NULL DEFAULT 0,  -- 0 unsent, 1 sent, 2 handed to the server, outcome not known
    sendpopid   integer NOT NULL DEFAULT 0,
    CONSTRAINT groupsendlink_pkey PRIMARY KEY (gkey)
);
CREATE INDEX groupsendlink_sendid_idx ON groupsendlink (sendid);
CREATE INDEX groupsendlink_sendpopid_idx ON groupsendlink (sendpopid);

-- ---------------------------------------------------------------------------
-- contact import: personal contacts
-- ---------------------------------------------------------------------------
CREATE TABLE plinker (
    plinkid serial NOT NULL,
    pname   text,
    pemail  text,
    CONSTRAINT plinker_pkey PRIMARY KEY (plinkid)
);
-- the import's "is this address there already" test, without letter case
CREATE INDEX plinker_lower_pemail_idx ON plinker (lower(pemail));

-- ---------------------------------------------------------------------------
-- labels, signatures and templates: labels, signatures, templates
-- ---------------------------------------------------------------------------
CREATE TABLE emaillabel (
    "LID"      serial  NOT NULL,              -- sequence "emaillabel_LID_seq"
    "LabName"  text,
    "LabColor" integer NOT NULL DEFAULT 0,    -- black
    "SortID"   integer,
    "Status"   integer NOT NULL DEFAULT 0,
    CONSTRAINT emaillabel_pkey PRIMARY KEY ("LID")
);

CREATE TABLE mailsigend (
    sid      serial NOT NULL,                 -- sequence mailsigend_sid_seq
    popid    integer,
    name     text,
    fileguid text,
    CONSTRAINT mailsigend_pkey PRIMARY KEY (sid)
);
CREATE INDEX mailsigend_popid_idx ON mailsigend (popid);

-- A new row holds only popid; every other column stays NULL until the user sets it.
CREATE TABLE mailsetsigend (
    stid      serial NOT NULL,                -- sequence mailsetsigend_stid_seq
    popid     integer,
    new       integer,
    re        integer,
    fw        integer,
    chknew    integer,
    chkre     integer,
    chkfw     integer,
    fontname  text,
    fontsize  text,
    fontcolor integer,
    CONSTRAINT mailsetsigend_pkey PRIMARY KEY (stid)
);
CREATE INDEX mailsetsigend_popid_idx ON mailsetsigend (popid);

CREATE TABLE mailtemplate (
    mtid   serial NOT NULL,
    mtname text,
    mtguid text,
    CONSTRAINT mailtemplate_pkey PRIMARY KEY (mtid)
);

-- ---------------------------------------------------------------------------
-- Host tables that account deletion clears when an account is deleted. They belong to
-- the host program, which this system does not own; these stand-ins hold only the
-- column that account deletion's statements name, so that those statements run.
-- ---------------------------------------------------------------------------
CREATE TABLE scheduler (
    eventpopid integer
);
CREATE TABLE scheduler_status (
    spopid integer
);
CREATE TABLE schedulertree (
    treepopid integer
);

-- ---------------------------------------------------------------------------
-- vquerylinker: what the address chooser (GetDataQuery) reads into its contact search
-- table: "LinkNAME", "LinkEMail", "CustName", "HeadShip" of the customer
-- contacts. Same rows as the chooser's contact list (GetLinkerData): active
-- contacts of active customers of active customer types.
-- ---------------------------------------------------------------------------
CREATE VIEW vquerylinker AS
    SELECT cl."LinkNAME"  AS "LinkNAME",
           cl."LinkEMAIL" AS "LinkEMail",
           cc."CustName"  AS "CustName",
           cl."HeadShip"  AS "HeadShip"
      FROM custlinker AS cl
      JOIN clientcard AS cc ON cc."CustID" = cl."CustID" AND cc."Status" = 0
      JOIN custtype   AS ct ON ct."CtypeID" = cc."GroupType" AND ct."Status" = 0
     WHERE cl."Status" = 0;
