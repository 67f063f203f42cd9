// Serializing the group database.
#include "host/dataserver/database_image.h"

#include <sqlite3.h>

#include "host/dataserver/server_state.h"

namespace vexhost {

std::string GroupDatabase::image() const {
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(db_.get(), "main", &size, 0);
    if (bytes == nullptr) return {};
    std::string copy(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    sqlite3_free(bytes);
    return copy;
}

std::string databaseImage(DataServer& server) {
    std::lock_guard lock(hostMutex());
    return server.state_->db->image();
}

}  // namespace vexhost
