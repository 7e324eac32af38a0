/*
 * Checks that extract_package unpacks a gzip tar package into a folder given as a directory
 * descriptor. It must keep permission bits but drop set-id bits and archive owners, and any entry
 * that could touch something outside that folder must fail the whole package. unpack builds the
 * archive with package_builder, writes it beside an out folder and returns the error text, so each
 * case compares one string. The hostile cases also list the temp directory afterwards to show
 * nothing was written next to out. A last test feeds cut and non-archive bytes and expects the
 * damaged-package error.
 */
#include "desktop/update/package_extract.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/update/update_error.h"
#include "tests/desktop/update/package_builder.h"

namespace marrowind::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using quorvane::os::UniqueFd;
using quorvane::testing::read_file;
using quorvane::testing::TempDir;

// Unpacks into <dir>/out; "" when it worked, else the error text.
std::string unpack(const TempDir& dir, const std::vector<TarEntry>& entries) {
  // The package file is written into dir itself, so after a run dir holds out, the package and
  // whatever the test added.
  const auto out = dir / "out";
  fs::create_directories(out);
  const UniqueFd package = package_file(dir, make_tar_gz(entries));
  const UniqueFd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY));
  try {
    extract_package(package.get(), folder.get());
    return "";
  } catch (const UpdateError& e) {
    return e.what();
  }
}

// lstat reports a symbolic link's own mode, not its target's; masking with 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(PackageExtract, FilesFoldersAndInsideLinksArriveWithTheirPermissionBits) {
  TempDir dir;
  // share/ and share/marrowind/ have no folder entries, so the extractor must create missing
  // parents. The links use targets that stay inside: a sibling, two levels up and back down, and
  // share/up -> .., which lands on out itself.
  ASSERT_EQ(unpack(dir, {folder_entry("./"), folder_entry("bin/", 0755),
                         file_entry("bin/marrowind", "#!/bin/sh\necho new\n", 06755),
                         file_entry("share/marrowind/notes.txt", "hello", 0640),
                         folder_entry("lib", 0500), file_entry("lib/libx.so.1.2", "elf", 0644),
                         symlink_entry("lib/libx.so.1", "libx.so.1.2"),
                         symlink_entry("share/marrowind/lib", "../../lib"),
                         symlink_entry("share/up", ".."), file_entry("empty", "")}),
            "");
  const auto out = dir / "out";
  EXPECT_EQ(read_file(out / "bin" / "marrowind"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(mode_of(out / "bin" / "marrowind"), 0755u);  // setuid and setgid dropped
  EXPECT_EQ(mode_of(out / "share" / "marrowind" / "notes.txt"), 0640u);
  // The archive asked for 0500 on this folder.
  EXPECT_EQ(mode_of(out / "lib"), 0700u);  // the owner keeps write access to fill it
  // Reading through share/marrowind/lib follows ../../lib to out/lib and then libx.so.1 to
  // libx.so.1.2, so both inside links must resolve.
  EXPECT_EQ(read_file(out / "share" / "marrowind" / "lib" / "libx.so.1"), "elf");
  EXPECT_EQ(fs::read_symlink(out / "lib" / "libx.so.1"), "libx.so.1.2");
  EXPECT_EQ(read_file(out / "empty"), "");
  struct stat status {};
  ASSERT_EQ(::stat((out / "bin" / "marrowind").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::getuid());  // owners in the archive are not taken over
}

TEST(PackageExtract, EntriesThatCouldReachOutsideRefuseTheWholePackage) {
  const std::string refused = "the update package was refused: it has ";
  // Each case names itself for SCOPED_TRACE and gives the exact refusal text. A link to "." still
  // can't be written through. "a/.." cancels to the top on paper, but a is a link to ".", so
  // following it climbs to out's parent. In the first case the whole package is refused even
  // though its first entry is harmless.
  const struct {
    const char* what;
    std::vector<TarEntry> entries;
    std::string error;
  } cases[] = {
      {"absolute path",
       {file_entry("bin/ok", "x"), file_entry("/tmp/evil", "x")},
       refused + "an entry with an absolute path (/tmp/evil)"},
      {"dot dot",
       {file_entry("../evil", "x")},
       refused + "an entry leading out of its folder (../evil)"},
      {"dot dot inside",
       {file_entry("bin/../../evil", "x")},
       refused + "an entry leading out of its folder (bin/../../evil)"},
      {"write through a link",
       {symlink_entry("bin", "."), file_entry("bin/evil", "x")},
       refused + "an entry written through a symbolic link (bin/evil)"},
      {"replace a link",
       {symlink_entry("run", "bin/ok"), file_entry("run", "x")},
       refused + "an entry written through a symbolic link (run)"},
      {"absolute link",
       {symlink_entry("etc", "/etc")},
       refused + "a symbolic link leading outside the package (etc -> /etc)"},
      {"link up and out",
       {symlink_entry("lib/up", "../..")},
       refused + "a symbolic link leading outside the package (lib/up -> ../..)"},
      {"link climbing after a name",
       {symlink_entry("a", "."), symlink_entry("b", "a/..")},
       refused + "a symbolic link leading outside the package (b -> a/..)"},
      {"empty link",
       {symlink_entry("nothing", "")},
       refused + "a symbolic link leading outside the package (nothing -> )"},
      {"hard link",
       {file_entry("bin/ok", "x"), hardlink_entry("bin/other", "bin/ok")},
       refused + "a hard link (bin/other)"},
      {"device", {special_entry("null", TarEntry::device)}, refused + "a device (null)"},
      {"fifo", {special_entry("pipe", TarEntry::fifo)}, refused + "a FIFO (pipe)"},
      {"folder over a file",
       {file_entry("x", "1"), folder_entry("x")},
       refused + "a folder entry where something else already is (x/)"},
      {"file used as a folder",
       {file_entry("x", "1"), file_entry("x/y", "2")},
       refused + "an entry below something that isn't a folder (x/y)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // An empty sibling of out that a hostile entry could reach; it must stay empty.
    fs::create_directories(dir / "outside");
    EXPECT_EQ(unpack(dir, c.entries), c.error);
    // Nothing landed beside the folder it unpacks into.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename());
    std::sort(beside.begin(), beside.end());
    // Exactly out, outside and the one package file; anything else was created by the extraction.
    EXPECT_EQ(beside.size(), 3u);  // out, outside, the package
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
  }
  // The absolute-path case must not have written to its literal path either.
  EXPECT_FALSE(fs::exists("/tmp/evil"));
}

TEST(PackageExtract, ADamagedArchiveIsAnError) {
  TempDir dir;
  // 200000 identical bytes compress well, and cutting the archive in half leaves a gzip stream
  // that stops partway through.
  std::string bytes = make_tar_gz({file_entry("bin/marrowind", std::string(200000, 'x'))});
  const auto out = dir / "out";
  fs::create_directories(out);
  const UniqueFd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY));
  // Half an archive, text that isn't gzip, and an empty file must each give the damaged-package
  // error.
  for (const std::string& broken :
       {bytes.substr(0, bytes.size() / 2), std::string("plain text"), std::string()}) {
    // Each package gets its own name from package_file's counter, while all three attempts share
    // the same out folder.
    const UniqueFd package = package_file(dir, broken);
    try {
      extract_package(package.get(), folder.get());
      ADD_FAILURE() << "unpacked " << broken.size() << " bytes";
    } catch (const UpdateError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("the update package is damaged: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace marrowind::update
