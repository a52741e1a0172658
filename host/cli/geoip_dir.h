// --geoip-dir: another folder for the GeoIP country databases.
#pragma once

#include <string>

namespace host {

// Points the GeoIP library at `directory` for the databases it opens from
// now on. Called before any process kind's init, which is where a plug-in
// opens its databases.
void use_geoip_directory(const std::string &directory);

}  // namespace host
