// The rules around an install: the percent of the progress events, the
// read-only location guard (translocated path, the probe beside the bundle,
// never through a link), and the read-only sentence for an install error 30.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/update/update_location.h"
#include "desktop/update/update_progress.h"
#include "tests/support/temp_dir.h"

namespace marrowind {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::TempDir;
using quorvane::testing::write_file;

// Cases give received and total bytes with the expected percent, rounded half away from zero. For
// example, 1 of 200 is 0.5 % and gives 1, 1 of 201 is about 0.4975 % and gives 0, and 5 of 1000
// gives 1 while 4 of 1000 gives 0.
TEST(UpdateProgress, PercentRoundsHalvesAwayFromZeroAndIsNotCapped) {
  struct Case {
    std::uint64_t received, total;
    std::uint32_t percent;
  };
  for (const Case& c : std::vector<Case>{{300, 1000, 30},
                                         {600, 1000, 60},
                                         {1000, 1000, 100},
                                         {1, 200, 1},  // 0.5 -> 1
                                         {1, 201, 0},  // 0.497...
                                         {5, 1000, 1},
                                         {4, 1000, 0},
                                         {0, 1000, 0},
                                         {7, 0, 0},  // nothing announced but 0
                                         {1500, 1000, 150},
                                         {UINT64_MAX, 1, UINT32_MAX},
                                         {UINT64_MAX, UINT64_MAX, 100}}) {
    // The last two cases show that the result saturates at UINT32_MAX instead of wrapping, and
    // that a total of UINT64_MAX reaches 100 without overflow.
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
  }
}

TEST(UpdateLocation, ATranslocatedPathIsReadOnlyWithoutAnyProbe) {
  EXPECT_TRUE(update_location_read_only(
      "/private/var/folders/xy/T/AppTranslocation/1A2B/d/marrowind/marrowind", 4242));
  // A folder whose name only begins with that word doesn't count, and the missing folder still
  // gives false.
  EXPECT_FALSE(update_location_read_only("/nonexistent/AppTranslocationX/marrowind/m", 4242));
}

TEST(UpdateLocation, TheProbeBesideTheBundleIsCreatedAndDeleted) {
  TempDir apps;
  fs::create_directories(apps / "marrowind");
  // The probe is made in apps, the folder that holds the bundle folder. Afterwards apps holds only
  // the bundle and the bundle is still empty, so the probe was removed.
  EXPECT_FALSE(update_location_read_only(apps / "marrowind" / "marrowind", ::getpid()));
  EXPECT_TRUE(fs::is_empty(apps.path() / "marrowind"));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(probe_name(4242), ".marrowind-update-check-4242");
}

TEST(UpdateLocation, AProbeNameThatIsALinkIsNotFollowed) {
  TempDir apps, elsewhere;
  fs::create_directories(apps / "marrowind");
  // A link already sits at this process's probe name and points at a file that doesn't exist.
  fs::create_symlink(elsewhere / "planted", apps / probe_name(::getpid()));
  EXPECT_FALSE(update_location_read_only(apps / "marrowind" / "marrowind", ::getpid()));
  // Nothing is created through the link, the link is left in place, and the location still isn't
  // reported read-only.
  EXPECT_FALSE(fs::exists(elsewhere / "planted"));
  EXPECT_TRUE(fs::is_symlink(apps / probe_name(::getpid())));
}

TEST(UpdateLocation, AProgramAtTheTopOfTheFileSystemHasNoFolderToProbe) {
  // The executable's folder is the root, which has no parent to hold a probe.
  EXPECT_FALSE(update_location_read_only("/marrowind", ::getpid()));
}

TEST(UpdateLocation, AnInstallErrorNamingError30BecomesTheReadOnlySentence) {
  EXPECT_EQ(install_error_text("couldn't swap in the new version at /Volumes/M: Read-only file "
                               "system (os error 30)"),
            kReadOnlyLocationText);
  // Any other failure, here error 13, passes through unchanged.
  EXPECT_EQ(install_error_text("couldn't prepare the new version beside /opt/m: Permission "
                               "denied (os error 13)"),
            "couldn't prepare the new version beside /opt/m: Permission denied (os error 13)");
}

}  // namespace
}  // namespace marrowind
