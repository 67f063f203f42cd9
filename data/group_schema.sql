-- The group database of the emulated data server.
--
-- One SQLite database holds the hub's tables and the tables of every member node.  A logical table
-- SCHEMA.TABLE of the data server's SQL is the SQLite table SCHEMA_TABLE (split at the first '_'):
-- W9SRV.INODESTS is W9SRV_INODESTS, VEX.LGB_POOL is VEX_LGB_POOL.
--
-- Hub tables are read without an AT clause.  Member tables begin with the column AT_NODE: the node
-- (a THRUNODE value of the node-status table) whose data the row is.  Statements reach them only
-- through AT('node'), which selects that node's rows; AT_NODE itself is not visible to statements.
-- MEMBER_NODE lists the nodes that answer AT clauses; AT naming any other node is an error.
--
-- Column types decide what a fetch delivers: CHAR(n) is n bytes, blank-padded (a longer stored value
-- is cut at n); INTEGER is a 4-byte little-endian integer.  Every CHAR column uses the RTRIM collation,
-- so that comparisons ignore trailing blanks, as fixed-width values compare.

-- The nodes that answer AT clauses.
CREATE TABLE MEMBER_NODE (
    NODE TEXT COLLATE RTRIM PRIMARY KEY
);

-- Where the agents of member nodes listen (host:port), for nodes whose rows are not in this database:
-- an AT statement for such a node is sent to its agent.  A node without a row here is read from the
-- member tables below.
CREATE TABLE MEMBER_ENDPOINT (
    NODE    TEXT COLLATE RTRIM PRIMARY KEY,
    ADDRESS TEXT NOT NULL
);

-- The hub's node-status table: one row per monitoring node known to the hub.
CREATE TABLE W9SRV_INODESTS (
    THRUNODE   CHAR(32) COLLATE RTRIM NOT NULL,  -- the node through which the node is reached (AT)
    ORIGINNODE CHAR(32) COLLATE RTRIM NOT NULL,  -- the node's origin node name, e.g. MZRQL:RQLA1:SYSA
    NODETYPE   CHAR(1)  COLLATE RTRIM NOT NULL,  -- 'V' for a monitoring node of a database subsystem
    W9ONLINE   CHAR(1)  COLLATE RTRIM NOT NULL,  -- 'Y' online, 'N' offline
    PRODUCT    CHAR(2)  COLLATE RTRIM,           -- product code of the agent
    VERSION    CHAR(8)  COLLATE RTRIM,           -- agent level
    HOSTADDR   CHAR(32) COLLATE RTRIM            -- where the node runs
);

-- Group buffer pool structures as one member node reports them: one row per structure of its group.
CREATE TABLE VEX_LGB_POOL (
    AT_NODE    TEXT     COLLATE RTRIM NOT NULL,  -- the reporting node (hidden)
    ORIGINNODE CHAR(32) COLLATE RTRIM,           -- the reporting member's origin node name
    RD_COUNT   INTEGER,                          -- reads
    RD_HIT_CNT INTEGER,                          -- reads that found the page
    RD_HIT_PCT INTEGER,                          -- hit percentage
    XI_COUNT   INTEGER,                          -- cross-invalidations
    XI_RATE    INTEGER,                          -- cross-invalidations per minute
    DIRENT     INTEGER,                          -- directory entries
    DATAPG     INTEGER,                          -- data pages
    STRUCTS    INTEGER,                          -- structure size (KB)
    CONNECT    INTEGER,                          -- connections
    SMFID      CHAR(4)  COLLATE RTRIM,           -- system of the reporting member
    STRUCTN    CHAR(16) COLLATE RTRIM,           -- structure name, e.g. DSNA_GBP0
    DSGROUP    CHAR(8)  COLLATE RTRIM,           -- data-sharing group
    TIMESTAMP  CHAR(16) COLLATE RTRIM,           -- sample time, CYYMMDDHHMMSSmmm
    STRUCTST   CHAR(8)  COLLATE RTRIM,           -- structure status
    STRUCTT    CHAR(5)  COLLATE RTRIM,           -- structure type: CACHE, LOCK, LIST
    IDNAME     CHAR(8)  COLLATE RTRIM            -- group name
);

-- Connections to group buffer pool structures as one member node reports them.
CREATE TABLE VEX_LGBP_CONN (
    AT_NODE    TEXT     COLLATE RTRIM NOT NULL,  -- the reporting node (hidden)
    ORIGINNODE CHAR(32) COLLATE RTRIM,           -- the reporting member's origin node name
    TIMESTAMP  CHAR(16) COLLATE RTRIM,           -- sample time
    SYSID      CHAR(8)  COLLATE RTRIM,           -- system of the connected member
    CONSTAT    CHAR(8)  COLLATE RTRIM,           -- connection status
    STRUCTN    CHAR(16) COLLATE RTRIM,           -- structure name
    DSGROUPN   CHAR(8)  COLLATE RTRIM,           -- data-sharing group
    DSGROUPE   CHAR(8)  COLLATE RTRIM,           -- group of the connector
    CF_NAME    CHAR(16) COLLATE RTRIM,           -- coupling facility
    JOBNAME    CHAR(8)  COLLATE RTRIM,           -- connected job
    RQLID      CHAR(4)  COLLATE RTRIM,           -- connected subsystem
    IDNAME     CHAR(8)  COLLATE RTRIM            -- group name
);

CREATE INDEX VEX_LGB_POOL_NODE ON VEX_LGB_POOL (AT_NODE);
CREATE INDEX VEX_LGBP_CONN_NODE ON VEX_LGBP_CONN (AT_NODE);
