-- A hub whose one member node is answered by an agent (which no test starts: a build without gRPC
-- refuses the database before it would ask).
INSERT INTO W9SRV_INODESTS (THRUNODE, ORIGINNODE, NODETYPE, W9ONLINE) VALUES ('RQLA1:SYSA:RQL', 'MZRQL:RQLA1:SYSA', 'V', 'Y');
INSERT INTO MEMBER_NODE VALUES ('RQLA1:SYSA:RQL');
INSERT INTO MEMBER_ENDPOINT VALUES ('RQLA1:SYSA:RQL', '127.0.0.1:1');
