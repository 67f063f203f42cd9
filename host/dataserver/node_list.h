// What the data server reads of the node list (W9SRV.INODESTS) besides the plug-ins' own statements:
// the online monitoring nodes, and how a hub with member agents reads W9ONLINE.
//
// A hub whose MEMBER_ENDPOINT names agents (Catalog::nodeHealth) reads a node online only when the
// table says so and the node's agent, if it has one, answers its health check: the server installs
// that reading of the table into its database (installNodeHealth), so every statement on the node
// list sees it, and the route's online check decides (GroupDatabase::setOnlineCheck).
#ifndef VEX_HOST_DATASERVER_NODE_LIST_H
#define VEX_HOST_DATASERVER_NODE_LIST_H

#include <string>
#include <utility>
#include <vector>

namespace vexhost {

class GroupDatabase;

// THRUNODE and ORIGINNODE (without trailing blanks) of the node list's rows that are online monitoring
// member nodes by the plug-ins' own rule (node_rule.h), as the table stores them.  Empty and `*error` when it cannot be
// read.
std::vector<std::pair<std::string, std::string>> onlineMemberNodes(GroupDatabase& db, std::string* error);

// Makes `db` read the node list's W9ONLINE through its online check, as described above.
void installNodeHealth(GroupDatabase& db);

}  // namespace vexhost

#endif  // VEX_HOST_DATASERVER_NODE_LIST_H
