// The node list as the data server reads it (node_list.h).
#include "host/dataserver/node_list.h"

#include "host/common/ascii_text.h"
#include "host/common/node_rule.h"
#include "host/sqlservice/group_database.h"

namespace vexhost {

std::vector<std::pair<std::string, std::string>> onlineMemberNodes(GroupDatabase& db, std::string* error) {
    std::vector<std::pair<std::string, std::string>> out;
    // The plug-ins' own rule of an online member node: what a speculative pass guesses, and what a
    // node left out for its agent's health is measured against, are the nodes the plug-ins ask.
    const std::string sql = "SELECT THRUNODE, ORIGINNODE FROM W9SRV_INODESTS WHERE " + onlineMemberNodeCondition();
    for (const std::vector<std::string>& row : db.hostRows(sql, error)) {
        out.emplace_back(withoutTrailingBlanks(row.at(0)), withoutTrailingBlanks(row.at(1)));
    }
    return out;
}

void installNodeHealth(GroupDatabase& db) {
    db.setTableReader([](const Catalog& catalog, const CatalogTable& table) -> std::string {
        if (!catalog.nodeHealth || table.schema != "W9SRV" || table.name != "INODESTS") return {};
        // Online only when the table says so and the node's agent, if it has one, answers.
        std::string sql = "SELECT ";
        for (std::size_t c = 0; c < table.visibleColumns.size(); ++c) {
            if (c > 0) sql += ", ";
            const std::string column = quoteIdentifier(table.visibleColumns[c]);
            if (asciiUpper(table.visibleColumns[c]) == "W9ONLINE") {
                sql += "CASE WHEN ";
                sql += GroupDatabase::kNodeOnlineFunction;
                sql.append("(\"THRUNODE\") THEN ")
                    .append(column)
                    .append(" ELSE 'N' END COLLATE RTRIM AS ")
                    .append(column);
            } else {
                sql += column;
            }
        }
        return sql + " FROM " + quoteIdentifier(table.sqliteName);
    });
}

}  // namespace vexhost
