// The MAC's key on other processors (arm64): by table.
#include "engine/vendors/mac_address.hpp"

namespace quorvane {

std::int32_t mac_key(const char* mac) { return mac_key_by_table(mac); }

}  // namespace quorvane
