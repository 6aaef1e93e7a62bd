// The program as a build configured with the digests of a fixture ROM would be: the title's own
// descriptor with that dump's SHA-256, CRC-32 and mods id, so its mod system starts, and with the
// in-game launcher a title may offer. The program tests install, select and commit a package
// through it, and open the in-game launcher.
#include "fixture_digests.h"
#include "host/host_main.h"
#include "src/gen/title.h"

int main(int argc, char **argv) {
  static TitleDescriptor descriptor = g_title_descriptor;
  descriptor.expected_sha256 = kFixtureSha256;
  descriptor.expected_crc32 = kFixtureCrc32;
  descriptor.mods_id = kFixtureModsId;
  descriptor.ingame_launcher = 1;
  return drovane_desktop_main(&descriptor, argc, argv);
}
