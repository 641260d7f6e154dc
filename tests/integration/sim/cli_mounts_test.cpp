// The agentutil binary's mounts listing against a real process that looks like a
// client-I/O file system (its mount is not in the host's table).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"
#include "framework/json/reader.h"
#include "tests/support/agentutil_runner.h"

namespace {

using json_spirit::Value;

// "clntiofs_i URL DIR -f" as its command line, until destroyed.
class Fake_Client_IO_FS {
 public:
  Fake_Client_IO_FS(const std::string& url, const std::string& mount_dir) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // its own group, so that the shell's sleep goes with it
      ::execl("/bin/sh", "sh", "-c", "sleep 60; :", "clntiofs_i", url.c_str(), mount_dir.c_str(), "-f",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);  // both sides, whichever runs first
  }
  ~Fake_Client_IO_FS() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }

  // True once exec has put the new command line in place.
  bool started() const {
    const std::string cmdline = au_test::read_whole("/proc/" + std::to_string(pid_) + "/cmdline");
    return cmdline.find("clntiofs_i") != std::string::npos;
  }

 private:
  int pid_ = -1;
};

const Value* row_of(const Value& listing, int pid) {
  for (const auto& row : listing.get_obj().at("mounts").get_array()) {
    const Value& p = row.get_obj().at("pid");
    if (p.type() == json_spirit::int_type && p.get_int() == pid) return &row;
  }
  return nullptr;
}

TEST(Agentutil_Mounts, process_without_its_mount_shows_with_the_url_password_hidden) {
  ASSERT_NE("", au_test::agentutil_path()) << "AGENTUTIL_BUILD_DIR is not set";
  au_test::Temp_Dir dir;
  const std::string mount_dir = dir / "serving";
  // Passwords are not always %-escaped in mount URLs: a '/' or an '@' in one must not
  // show any of it.
  Fake_Client_IO_FS process("http://backup:s3cret@127.0.0.1:1/bucket", mount_dir);
  Fake_Client_IO_FS slash("http://backup:pa/ss@127.0.0.1:1/bucket", dir / "slash");
  Fake_Client_IO_FS at("http://backup:p@ss@127.0.0.1:1/bucket", dir / "at");
  for (const Fake_Client_IO_FS* p : {&process, &slash, &at}) {
    for (int i = 0; i < 500 && !p->started(); ++i) ::usleep(10000);
    ASSERT_TRUE(p->started());
  }

  const au_test::Run_Result listed = au_test::run_agentutil({"--json", "mounts"}, dir.path());
  ASSERT_EQ(0, listed.status) << listed.err;
  Value listing;
  ASSERT_TRUE(json_spirit::read(listed.out, listing)) << listed.out;
  const Value* row = row_of(listing, process.pid());
  ASSERT_NE(nullptr, row) << listed.out;
  EXPECT_EQ(mount_dir, row->get_obj().at("mount_dir").get_str());
  EXPECT_FALSE(row->get_obj().at("mounted").get_bool());
  for (const Fake_Client_IO_FS* p : {&process, &slash, &at}) {
    row = row_of(listing, p->pid());
    ASSERT_NE(nullptr, row) << listed.out;
    EXPECT_EQ("http://backup:<redacted>@127.0.0.1:1/bucket", row->get_obj().at("url").get_str());
  }

  const au_test::Run_Result table = au_test::run_agentutil({"mounts"}, dir.path());
  ASSERT_EQ(0, table.status) << table.err;
  EXPECT_EQ(0u, table.out.find("MOUNT DIR")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find(std::to_string(process.pid()) + " ")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("not mounted")) << table.out;
  EXPECT_EQ(std::string::npos, table.out.find("s3cret")) << table.out;
  EXPECT_EQ("", table.err);
}

}  // namespace
