// Why the host, which looks up no country itself, makes this one call: the
// tunnel plug-in's process kind opens its country databases in its init, at
// the GeoIP library's default location, and is configured by its parameter
// words alone (no_geo, no_geo_regular, no_geo_ip6tun; any other word stops
// it from starting), so no word can name a folder without changing what the
// plug-in accepts. The folder is a setting of the library, not of the
// plug-in: the host and the plug-in share the one libGeoIP loaded in the
// process, so a directory set here, before the plug-in starts, is where the
// plug-in's opens look. This is the only file of the host that includes
// GeoIP.h, and the executable links libGeoIP for it alone.
#include "host/cli/geoip_dir.h"

#include <GeoIP.h>

#include "host/meter/plugin_loader.h"

namespace host {

void use_geoip_directory(const std::string &directory) {
    // The library takes a char * and may keep it: a copy that lives until
    // the process ends.
    GeoIP_setup_custom_directory(writable_copy(directory));
}

}  // namespace host
