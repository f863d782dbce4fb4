// Replacing the output: the temporary file, links, permissions, ACLs and extended attributes,
// and the failures of each step, through the run that a user starts.
#include "engine/platform/atomic_output.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "engine/platform/file_io_platform.hpp"
#endif

#include "engine/run.hpp"
#include "tests/conversion_fixture.hpp"
#include "tests/test_support.hpp"

#ifdef _WIN32
#include <windows.h>

#include "engine/platform/file_io_platform.hpp"
#endif

using namespace quorvane;
using quorvane::testing::list_dir;
using quorvane::testing::read_file;
using quorvane::testing::write_file;

namespace {

// The conversion's fixture: the output is replaced by a run, as a user's is.
class output_replacement : public conversion {};

}  // namespace

TEST_F(output_replacement, unwritable_output_is_reported) {
  write_file(dir / "scan.csv", many_rows(1));
  for (const std::string out : {(dir / "no/such/dir/out.csv").string(), std::string()}) {
    SCOPED_TRACE(out);
    const run_result result = run(dir / "scan.csv", out);
    EXPECT_FALSE(result.success);
#ifdef _WIN32
    // The reason is the system's own text, which differs between Windows versions and Wine.
    EXPECT_TRUE(result.message.starts_with("Failed to write output: cannot create '" + out + "': ")) << result.message;
    EXPECT_EQ(result.message.find('\n'), std::string::npos);
#else
    EXPECT_EQ(result.message, "Failed to write output: cannot create '" + out + "': No such file or directory");
#endif
  }
#ifndef _WIN32
  // A file named as a folder is not that file: the system's answer, and the file untouched.
  write_file(dir / "kept.csv", "keep me");
  const std::string as_folder = (dir / "kept.csv").string() + "/";
  EXPECT_EQ(run(dir / "scan.csv", as_folder).message, "Failed to write output: cannot create '" + as_folder + "': Not a directory");
  EXPECT_EQ(read_file(dir / "kept.csv"), "keep me");
#endif
}

TEST_F(output_replacement, read_only_target_and_folder_are_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anything: scripts/test runs this case as an unprivileged user";
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "locked.csv", "keep me");
  std::filesystem::permissions(dir / "locked.csv", std::filesystem::perms::owner_read);
  EXPECT_EQ(run(dir / "scan.csv", dir / "locked.csv").message,
            "Failed to write output: cannot write '" + (dir / "locked.csv").string() + "': Permission denied");
  EXPECT_EQ(read_file(dir / "locked.csv"), "keep me");

  std::filesystem::create_directory(dir / "shut");
  write_file(dir / "shut/old.csv", "keep me too");
  std::filesystem::permissions(dir / "shut", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_EQ(run(dir / "scan.csv", dir / "shut/old.csv").message,
            "Failed to write output: cannot create '" + (dir / "shut/old.csv").string() + "': Permission denied");
  EXPECT_EQ(list_dir(dir / "shut"), std::vector<std::string>{"old.csv"});
  EXPECT_EQ(read_file(dir / "shut/old.csv"), "keep me too");
#endif
}

#ifndef _WIN32
namespace {

// The user who converts, and someone else who has been in a shared folder first.
constexpr uid_t USER = 65534;  // nobody
constexpr gid_t GROUP = 65534;
constexpr uid_t OTHER = 1;

// How a child becomes the user: for good, or in its effective ids only, so that a test's hook
// can take root's back for a moment.
enum class becoming { for_good, effectively };

// Runs `body` in a child process as the user `uid`, and gives its run result.
run_result as_user(uid_t uid, gid_t gid, const std::function<run_result()>& body, becoming how = becoming::for_good,
                   const std::vector<gid_t>& groups = {}) {
  int ends[2];
  if (::pipe(ends) != 0) return {false, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    run_result result{false, "cannot become the user"};
    const bool became = ::setgroups(groups.size(), groups.data()) == 0 &&
                        (how == becoming::for_good ? ::setgid(gid) == 0 && ::setuid(uid) == 0 : ::setegid(gid) == 0 && ::seteuid(uid) == 0);
    if (became) result = body();
    const std::string said = (result.success ? "1" : "0") + result.message;
    (void)!::write(ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
  ::close(ends[0]);
  ::waitpid(child, nullptr, 0);
  if (said.empty()) return {false, "the child said nothing"};
  return {said[0] == '1', said.substr(1)};
}

// The survey, the user's home folder, and a folder shared as /tmp is: root's, sticky, open
// to all.
void prepare_shared_folder(const std::filesystem::path& dir, const std::filesystem::path& cache_dir) {
  using std::filesystem::perms;
  std::filesystem::permissions(dir, perms(0755));
  std::filesystem::permissions(cache_dir, perms(0755));
  write_file(dir / "scan.csv", many_rows(1));
  std::filesystem::create_directory(dir / "home");
  ASSERT_EQ(::chown((dir / "home").c_str(), USER, GROUP), 0);
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", perms(01777));
}

}  // namespace
#endif

TEST_F(output_replacement, links_planted_by_another_user_in_a_shared_folder_are_not_followed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root; scripts/test runs this case as root";
  prepare_shared_folder(dir.path, cache_dir.path);
  std::filesystem::create_directory(dir / "own");
  ASSERT_EQ(::chown((dir / "own").c_str(), USER, GROUP), 0);

  const std::filesystem::path victim = dir / "home/.bashrc";
  struct {
    const char* name;
    std::filesystem::path link;
    std::filesystem::path to;
    uid_t owner;
    std::filesystem::path output;  // through the link
    bool followed;
  } cases[] = {
      {"another user's link", dir / "shared/out.csv", victim, OTHER, dir / "shared/out.csv", false},
      {"another user's link to a folder", dir / "shared/home", dir / "home", OTHER, dir / "shared/home/.bashrc", false},
      {"another user's relative link", dir / "shared/rel.csv", "../home/.bashrc", OTHER, dir / "shared/rel.csv", false},
      {"the user's own link", dir / "shared/mine.csv", victim, USER, dir / "shared/mine.csv", true},
      {"the folder owner's link", dir / "shared/root.csv", victim, 0, dir / "shared/root.csv", true},
      {"another user's link in a folder that is not shared", dir / "own/out.csv", victim, OTHER, dir / "own/out.csv", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(victim, "keep me");
    ASSERT_EQ(::chown(victim.c_str(), USER, GROUP), 0);
    std::filesystem::create_symlink(c.to, c.link);
    ASSERT_EQ(::lchown(c.link.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const run_result r = as_user(USER, GROUP, [&] { return run(dir / "scan.csv", c.output); });
    if (c.followed) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE(read_file(victim).starts_with(OUT_HEADER));
    } else {
      EXPECT_EQ(r.message, "Failed to write output: cannot write '" + c.output.string() + "': the link '" + c.link.string() +
                               "' belongs to another user, in a folder that all users may write to; it is not followed");
      EXPECT_EQ(read_file(victim), "keep me");
    }
    EXPECT_EQ(list_dir(dir / "home"), std::vector<std::string>{".bashrc"});
    std::filesystem::remove(c.link);
  }

  // Nor is a survey read through such a link: the link is what the run reports.
  const std::string survey = META + HEADER + "00:1a:2b:3c:4d:5e,Home,[WPA2],t,6,2437,-61,1,2,3,4,,,WIFI\r\n";
  write_file(victim, survey);
  std::filesystem::create_symlink(victim, dir / "shared/survey.csv");
  ASSERT_EQ(::lchown((dir / "shared/survey.csv").c_str(), OTHER, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(as_user(USER, GROUP, [&] { return run(dir / "scan.csv", dir / "shared/survey.csv"); }).message,
            "Failed to write output: cannot write '" + (dir / "shared/survey.csv").string() + "': the link '" +
                (dir / "shared/survey.csv").string() + "' belongs to another user, in a folder that all users may write to; it is not followed");
  EXPECT_EQ(read_file(victim), survey);
#endif
}

TEST_F(output_replacement, a_user_who_may_not_give_a_file_away_keeps_its_group) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and groups";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file takes root; scripts/test runs this case as root";
  constexpr gid_t TEAM = 100;  // users
  prepare_shared_folder(dir.path, cache_dir.path);
  std::filesystem::create_directory(dir / "team");
  ASSERT_EQ(::chown((dir / "team").c_str(), 0, TEAM), 0);
  std::filesystem::permissions(dir / "team", std::filesystem::perms(0775));
  write_file(dir / "team/out.csv", "the team's");
  ASSERT_EQ(::chown((dir / "team/out.csv").c_str(), OTHER, TEAM), 0);
  std::filesystem::permissions(dir / "team/out.csv", std::filesystem::perms(0664));
  const run_result r = as_user(USER, GROUP, [&] { return run(dir / "scan.csv", dir / "team/out.csv"); }, becoming::for_good, {TEAM});
  EXPECT_TRUE(r.success) << r.message;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "team/out.csv").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, USER);  // only root gives files away
  EXPECT_EQ(info.st_gid, TEAM);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
#endif
}

TEST_F(output_replacement, same_path_replaces_the_input) {
  write_file(dir / "scan.csv", many_rows(3));
  EXPECT_TRUE(run(dir / "scan.csv", dir / "scan.csv").success);
  EXPECT_TRUE(read_file(dir / "scan.csv").starts_with(OUT_HEADER));
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"scan.csv"});
}

TEST_F(output_replacement, failed_write_leaves_the_target_as_it_was) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a file-size limit (setrlimit), which Windows does not have";
#else
  const std::string input = many_rows(20000);  // far beyond the limit below
  write_file(dir / "scan.csv", input);
  write_file(dir / "out.csv", "earlier result");
  run_result to_other, in_place;
  {
    quorvane::testing::file_size_limit limit(64 * 1024);
    to_other = run(dir / "scan.csv", dir / "out.csv");
    in_place = run(dir / "scan.csv", dir / "scan.csv");
  }
  EXPECT_EQ(to_other.message, "Failed to write output: cannot write '" + (dir / "out.csv").string() + "': File too large");
  EXPECT_EQ(in_place.message, "Failed to write output: cannot write '" + (dir / "scan.csv").string() + "': File too large");
  EXPECT_EQ(read_file(dir / "out.csv"), "earlier result");
  EXPECT_EQ(read_file(dir / "scan.csv"), input);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
#endif
}

TEST_F(output_replacement, replacing_on_windows_keeps_attributes_and_reports_a_file_in_use) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows' file attributes and sharing modes";
#else
  write_file(dir / "scan.csv", many_rows(2));
  // A replaced file keeps what Windows keeps about it (ReplaceFileW), a hidden one stays hidden.
  write_file(dir / "hidden.csv", "old");
  ASSERT_TRUE(::SetFileAttributesW((dir / "hidden.csv").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(run(dir / "scan.csv", dir / "hidden.csv").success);
  EXPECT_TRUE(::GetFileAttributesW((dir / "hidden.csv").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(read_file(dir / "hidden.csv").starts_with(OUT_HEADER));

  // Held open as a spreadsheet holds it: others may read, not write or delete.
  write_file(dir / "open.csv", "held");
  HANDLE held = ::CreateFileW((dir / "open.csv").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const run_result in_use = run(dir / "scan.csv", dir / "open.csv");
  ::CloseHandle(held);
  EXPECT_EQ(in_use.message, "Failed to write output: cannot replace '" + (dir / "open.csv").string() +
                                "': the file is in use by another program; close it there and convert again");
  EXPECT_EQ(read_file(dir / "open.csv"), "held");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"hidden.csv", "open.csv", "scan.csv"}));
#endif
}

#ifdef _WIN32
namespace {

// Stand-ins for ReplaceFileW that fail as Windows documents that it may, leaving the files as
// the documentation says. Wine's never fails so.
std::vector<HANDLE> held_by_stand_in;

// Held without delete sharing: the file can be neither moved nor deleted meanwhile.
void hold(const wchar_t* path) {
  held_by_stand_in.push_back(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

int fail_with(DWORD code) {
  ::SetLastError(code);
  return 0;
}

int nothing_removed(const wchar_t*, const wchar_t*, const wchar_t*) { return fail_with(ERROR_UNABLE_TO_REMOVE_REPLACED); }
// With a backup name, both files keep their names.
int names_kept(const wchar_t*, const wchar_t*, const wchar_t*) { return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT); }
// Without one, the replaced file is gone and the new one still under its own name.
int target_removed(const wchar_t* replaced, const wchar_t*, const wchar_t*) {
  ::DeleteFileW(replaced);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
}
int earlier_file_under_backup_name(const wchar_t* replaced, const wchar_t*, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
// As above, while another program holds the new file, so that it cannot be put at the target.
int new_file_held(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  hold(replacement);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}
// As above, while other programs hold both files, so that neither can be put at the target.
int both_files_held(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
  ::MoveFileW(replaced, backup);
  hold(replacement);
  hold(backup);
  return fail_with(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
}

}  // namespace

TEST_F(output_replacement, a_failed_replacement_on_windows_keeps_a_whole_file_at_the_target) {
  const std::string survey = many_rows(2);
  const std::string in_use = "': the file is in use by another program; close it there and convert again";
  // A run with the stand-in in place of ReplaceFileW; what it held is let go afterwards.
  const auto run_with = [&](platform::replace_file_call stand_in, const std::filesystem::path& out) {
    platform::set_replace_file_for_tests(stand_in);
    const run_result r = run(dir / "scan.csv", out);
    platform::set_replace_file_for_tests(nullptr);
    for (HANDLE held : held_by_stand_in) ::CloseHandle(held);
    held_by_stand_in.clear();
    return r;
  };
  struct {
    const char* name;
    platform::replace_file_call stand_in;
    bool converted;
    std::string message_end;
  } cases[] = {
      {"nothing removed", nothing_removed, false, in_use},
      {"both names kept", names_kept, false, ""},
      {"the target removed", target_removed, true, ""},
      {"the earlier file under the backup name", earlier_file_under_backup_name, true, ""},
  };
  for (const bool in_place : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ""));
      write_file(dir / "scan.csv", survey);
      write_file(dir / "out.csv", "earlier result");
      const std::filesystem::path out = in_place ? dir / "scan.csv" : dir / "out.csv";
      const std::string before = read_file(out);
      const run_result r = run_with(c.stand_in, out);
      EXPECT_EQ(r.success, c.converted) << r.message;
      if (c.converted) {
        EXPECT_TRUE(read_file(out).starts_with(OUT_HEADER));
      } else {
        EXPECT_TRUE(r.message.starts_with("Failed to write output: cannot replace '" + out.string() + "': ")) << r.message;
        EXPECT_TRUE(r.message.ends_with(c.message_end)) << r.message;
        EXPECT_EQ(read_file(out), before);
      }
      EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));
    }
  }

  // The new file cannot be moved: the earlier one goes back. The new one stays only because
  // the other program holds it, which forbids deleting it too.
  write_file(dir / "out.csv", "earlier result");
  const run_result restored = run_with(new_file_held, dir / "out.csv");
  EXPECT_TRUE(restored.message.starts_with("Failed to write output: cannot replace '" + (dir / "out.csv").string() + "': "))
      << restored.message;
  EXPECT_EQ(read_file(dir / "out.csv"), "earlier result");
  for (const std::string& name : list_dir(dir.path))
    if (name.starts_with(".quorvane-")) {
      EXPECT_TRUE(name.ends_with(".tmp")) << name;
      std::filesystem::remove(dir / name);
    }
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"out.csv", "scan.csv"}));

  // Neither file can be put back: both stay, and the message says where.
  write_file(dir / "out.csv", "earlier result");
  const run_result stuck = run_with(both_files_held, dir / "out.csv");
  std::vector<std::string> kept = list_dir(dir.path);
  ASSERT_EQ(kept.size(), 3u) << stuck.message;  // scan.csv and the two kept files
  const std::string earlier = kept[0].ends_with(".old") ? kept[0] : kept[1];
  const std::string converted = kept[0].ends_with(".old") ? kept[1] : kept[0];
  EXPECT_TRUE(earlier.starts_with(".quorvane-") && converted.starts_with(".quorvane-")) << earlier << " " << converted;
  EXPECT_EQ(read_file(dir / earlier), "earlier result");
  EXPECT_TRUE(read_file(dir / converted).starts_with(OUT_HEADER));
  EXPECT_TRUE(stuck.message.ends_with("; the converted file is kept as '" + (std::filesystem::absolute(dir / converted)).string() +
                                      "' and the earlier file is kept as '" + (std::filesystem::absolute(dir / earlier)).string() + "'"))
      << stuck.message;
}
#endif

TEST_F(output_replacement, replacing_keeps_permissions_links_and_devices) {
  write_file(dir / "scan.csv", many_rows(2));
#ifdef _WIN32
  const run_result to_null = run(dir / "scan.csv", "NUL");
  EXPECT_TRUE(to_null.success) << to_null.message;
  EXPECT_TRUE(run(dir / "scan.csv", dir / "NUL.csv").success);  // a device in any folder
  GTEST_SKIP() << "modes, symbolic links and umask are POSIX matters";
#else

  write_file(dir / "shared.csv", "old");
  std::filesystem::permissions(dir / "shared.csv", std::filesystem::perms(0640));
  ASSERT_TRUE(run(dir / "scan.csv", dir / "shared.csv").success);
  EXPECT_EQ(std::filesystem::status(dir / "shared.csv").permissions(), std::filesystem::perms(0640));

  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink("real/target.csv", dir / "link.csv");  // dangling until written
  ASSERT_TRUE(run(dir / "scan.csv", dir / "link.csv").success);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
  EXPECT_TRUE(read_file(dir / "real/target.csv").starts_with(OUT_HEADER));

  const run_result to_null = run(dir / "scan.csv", "/dev/null");
  EXPECT_TRUE(to_null.success) << to_null.message;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  // A pipe named through /dev/fd (as /dev/stdout is in a shell pipeline): its link leads to
  // no path of its own, and it is written as it is.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const run_result to_pipe = run(dir / "scan.csv", "/dev/fd/" + std::to_string(ends[1]));
  ::close(ends[1]);
  std::string piped(4096, '\0');
  piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(ends[0], piped.data(), piped.size()))));
  ::close(ends[0]);
  EXPECT_TRUE(to_pipe.success) << to_pipe.message;
  EXPECT_TRUE(piped.starts_with(OUT_HEADER)) << piped;

  const std::string longest(255 - 4, 'n');
  ASSERT_TRUE(run(dir / "scan.csv", dir / (longest + ".csv")).success);

  // New files get the usual permissions, not those of a private temporary file.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(run(dir / "scan.csv", dir / "fresh.csv").success);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(dir / "fresh.csv").permissions(), std::filesystem::perms(0644));
#endif
}

#ifndef _WIN32
namespace {

// The user whom a swap test runs as, and the swap its hook makes, as root, at the moment the
// walk has checked `when`.
struct planned_swap {
  std::filesystem::path when;
  int visit = 0;  // on which of the walks that check `when`: the survey check's is the first
  std::filesystem::path aside;  // where what stood there goes
  std::filesystem::path planted;  // another user's link, made beforehand, put in its place
  uid_t user = 0;
  bool done = false;
  int visits = 0;
};
planned_swap swap_plan;

void swap_after_check(const std::filesystem::path& checked) {
  if (swap_plan.done || checked != swap_plan.when || ++swap_plan.visits != swap_plan.visit) return;
  swap_plan.done = true;
  // The run's effective user is the test user; root's again for the swap, then back.
  if (::seteuid(0) != 0) return;
  std::filesystem::rename(checked, swap_plan.aside);
  std::filesystem::rename(swap_plan.planted, checked);
  (void)!::seteuid(swap_plan.user);
}

}  // namespace
#endif

TEST_F(output_replacement, a_part_swapped_for_a_link_after_its_check_is_not_followed) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's link takes root; scripts/test runs this case as root";
  prepare_shared_folder(dir.path, cache_dir.path);

  constexpr int SURVEY_CHECK = 1, WRITE = 2;  // the walks that reach the output, in order
  const auto link_refused = [&](const std::filesystem::path& output, const std::filesystem::path& link) {
    return "Failed to write output: cannot write '" + output.string() + "': the link '" + link.string() +
           "' belongs to another user, in a folder that all users may write to; it is not followed";
  };
  struct {
    const char* name;
    std::filesystem::path output;
    std::filesystem::path swapped;  // checked, then swapped for another user's link
    int visit;
    std::filesystem::path link_to;
    std::filesystem::path written;  // where the converted file lands, if anywhere
    std::string message;
  } cases[] = {
      {"the target's name, at the survey check", dir / "shared/out.csv", dir / "shared/out.csv", SURVEY_CHECK,
       dir / "home/out.csv", "", link_refused(dir / "shared/out.csv", dir / "shared/out.csv")},
      // The sticky folder forbids replacing another user's entry: the link stays, untouched.
      {"the target's name, at the write", dir / "shared/out.csv", dir / "shared/out.csv", WRITE, dir / "home/out.csv", "",
       "Failed to write output: cannot replace '" + (dir / "shared/out.csv").string() + "': Operation not permitted"},
      {"a folder on the way, at the survey check", dir / "shared/sub/out.csv", dir / "shared/sub", SURVEY_CHECK, dir / "home", "",
       link_refused(dir / "shared/sub/out.csv", dir / "shared/sub")},
      // The folder that was checked is the one written into, wherever it has gone.
      {"a folder on the way, at the write", dir / "shared/sub/out.csv", dir / "shared/sub", WRITE, dir / "home",
       dir / "shared/aside/out.csv", "Done. Wrote 1 rows to " + (dir / "shared/sub/out.csv").string()},
      // The pipe that was checked is the one written into.
      {"a pipe, at the write", dir / "shared/pipe", dir / "shared/pipe", WRITE, dir / "home/out.csv", "",
       "Done. Wrote 1 rows to " + (dir / "shared/pipe").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "home/out.csv", "keep me");
    ASSERT_EQ(::chown((dir / "home/out.csv").c_str(), USER, GROUP), 0);
    std::filesystem::create_directory(dir / "shared/sub");
    write_file(dir / "shared/out.csv", "the user's own");
    write_file(dir / "shared/sub/out.csv", "the user's own");
    ASSERT_EQ(::mkfifo((dir / "shared/pipe").c_str(), 0600), 0);
    for (const char* own : {"shared/sub", "shared/out.csv", "shared/sub/out.csv", "shared/pipe"})
      ASSERT_EQ(::chown((dir / own).c_str(), USER, GROUP), 0);
    const int reader = ::open((dir / "shared/pipe").c_str(), O_RDONLY | O_NONBLOCK);  // so that a write does not wait
    ASSERT_GE(reader, 0);
    std::filesystem::create_symlink(c.link_to, dir / "shared/planted");
    ASSERT_EQ(::lchown((dir / "shared/planted").c_str(), OTHER, static_cast<gid_t>(-1)), 0);
    swap_plan = {c.swapped, c.visit, dir / "shared/aside", dir / "shared/planted", USER, false, 0};
    platform::set_walk_hook_for_tests(swap_after_check);

    const run_result r = as_user(
        USER, GROUP,
        [&] {
          run_result swapped = run(dir / "scan.csv", c.output);
          swapped.message = (swap_plan.done ? "swapped " : "not swapped ") + swapped.message;
          return swapped;
        },
        becoming::effectively);
    platform::set_walk_hook_for_tests(nullptr);
    std::string piped(4096, '\0');
    piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, piped.data(), piped.size()))));
    ::close(reader);

    EXPECT_EQ(r.message, "swapped " + c.message);
    EXPECT_EQ(read_file(dir / "home/out.csv"), "keep me");
    EXPECT_EQ(list_dir(dir / "home"), std::vector<std::string>{"out.csv"});
    if (!c.written.empty()) EXPECT_TRUE(read_file(c.written).starts_with(OUT_HEADER));
    EXPECT_EQ(piped.starts_with(OUT_HEADER), c.output == dir / "shared/pipe") << piped;
    for (const std::string& name : list_dir(dir / "shared")) EXPECT_FALSE(name.starts_with(".quorvane-")) << name;
    std::filesystem::remove_all(dir / "shared");
    std::filesystem::create_directory(dir / "shared");
    std::filesystem::permissions(dir / "shared", std::filesystem::perms(01777));
  }
#endif
}

TEST_F(output_replacement, pipes_and_files_planted_by_another_user_in_a_shared_folder_are_refused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX owners and sticky folders";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's file takes root; scripts/test runs this case as root";
  // Root converts, as an administrator would into /tmp, where another user has been first.
  constexpr gid_t OTHER_GROUP = 1;
  using std::filesystem::perms;
  write_file(dir / "scan.csv", many_rows(1));
  std::filesystem::create_directory(dir / "shared");
  std::filesystem::permissions(dir / "shared", perms(01777));  // as /tmp
  std::filesystem::create_directory(dir / "team");
  ASSERT_EQ(::chown((dir / "team").c_str(), 0, OTHER_GROUP), 0);
  std::filesystem::permissions(dir / "team", perms(01770));  // sticky, open to a group
  std::filesystem::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), OTHER, OTHER_GROUP), 0);
  std::filesystem::permissions(dir / "theirs", perms(01777));  // another user's shared folder

  struct {
    const char* name;
    std::filesystem::path path;
    bool pipe;
    uid_t owner;
    std::string refusal;  // empty where the output is written
  } cases[] = {
      {"another user's pipe", dir / "shared/out.csv", true, OTHER, "pipe"},
      {"another user's file", dir / "shared/out.csv", false, OTHER, "file"},
      {"another user's file in a sticky folder of a group", dir / "team/out.csv", false, OTHER, "file"},
      {"the user's own pipe", dir / "shared/out.csv", true, 0, ""},
      {"the user's own file", dir / "shared/out.csv", false, 0, ""},
      {"a file of the folder's owner", dir / "theirs/out.csv", false, OTHER, ""},
      {"a pipe of the folder's owner", dir / "theirs/out.csv", true, OTHER, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int reader = -1;  // so that a write into a pipe, were there one, would not wait
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0666), 0);
      reader = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else {
      write_file(c.path, "planted");
      std::filesystem::permissions(c.path, perms(0666));
    }
    ASSERT_EQ(::chown(c.path.c_str(), c.owner, c.owner == 0 ? 0 : OTHER_GROUP), 0);
    const run_result r = run(dir / "scan.csv", c.path);
    std::string piped;
    if (c.pipe) {
      piped.resize(4096);
      piped.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, piped.data(), piped.size()))));
      ::close(reader);
    }
    if (c.refusal.empty()) {
      EXPECT_TRUE(r.success) << r.message;
      EXPECT_TRUE((c.pipe ? piped : read_file(c.path)).starts_with(OUT_HEADER));
    } else {
      EXPECT_EQ(r.message, "Failed to write output: cannot write '" + c.path.string() + "': the " + c.refusal + " '" +
                               c.path.string() + "' belongs to another user, in a folder that other users may write to; " +
                               (c.pipe ? "it is not written to" : "it is not replaced"));
      EXPECT_EQ(piped, "");
      if (!c.pipe) EXPECT_EQ(read_file(c.path), "planted");
      struct stat info {};
      ASSERT_EQ(::lstat(c.path.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, c.owner);
    }
    EXPECT_EQ(list_dir(c.path.parent_path()), std::vector<std::string>{"out.csv"});
    std::filesystem::remove(c.path);
  }
#endif
}

TEST_F(output_replacement, replacing_keeps_the_acl_and_extended_attributes) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX ACLs; ReplaceFileW keeps Windows' own";
#else
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "out.csv", "old");
  // A named user may write, the group only read; the mask lets the named user's write through.
  const auto acl_text = [](const std::filesystem::path& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl ? ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
    const std::string result = text ? text : "<no ACL>";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
  };
  const std::string ACL_TEXT = "user::rw-,user:1:rw-,group::r--,mask::rw-,other::---";
  acl_t acl = ::acl_from_text(ACL_TEXT.c_str());
  ASSERT_NE(acl, nullptr);
  const int set = ::acl_set_file((dir / "out.csv").c_str(), ACL_TYPE_ACCESS, acl);
  ::acl_free(acl);
  if (set != 0 && (errno == ENOTSUP || errno == ENOSYS)) GTEST_SKIP() << "this file system holds no ACLs";
  ASSERT_EQ(set, 0);
  ASSERT_EQ(acl_text(dir / "out.csv"), ACL_TEXT);
  const std::string tag = "survey of the north wing";
  if (::setxattr((dir / "out.csv").c_str(), "user.note", tag.data(), tag.size(), 0) != 0) GTEST_SKIP() << "no user attributes here";

  ASSERT_TRUE(run(dir / "scan.csv", dir / "out.csv").success);
  EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
  EXPECT_EQ(acl_text(dir / "out.csv"), ACL_TEXT);
  std::string note(64, '\0');
  const ssize_t length = ::getxattr((dir / "out.csv").c_str(), "user.note", note.data(), note.size());
  note.resize(static_cast<std::size_t>(std::max<ssize_t>(0, length)));
  EXPECT_EQ(note, tag);
  EXPECT_EQ(std::filesystem::status(dir / "out.csv").permissions(), std::filesystem::perms(0660));  // the mask as group bits
#endif
}

#ifndef _WIN32
namespace {

int permissions_unsupported(const char*, const char*, struct error_context*) {
  errno = ENOSYS;  // as vfat through FUSE answers fchmod
  return -1;
}
int permissions_failing(const char*, const char*, struct error_context*) {
  errno = EIO;
  return -1;
}

}  // namespace
#endif

TEST_F(output_replacement, a_file_system_without_permissions_still_replaces) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes";
#else
  write_file(dir / "scan.csv", many_rows(1));
  write_file(dir / "out.csv", "old");
  platform::set_permission_copy_for_tests(permissions_unsupported);
  const run_result unsupported = run(dir / "scan.csv", dir / "out.csv");
  platform::set_permission_copy_for_tests(permissions_failing);
  write_file(dir / "kept.csv", "old");
  const run_result failing = run(dir / "scan.csv", dir / "kept.csv");
  // A named temporary file, where the system has no unnamed ones, goes as well.
  EXPECT_THROW(atomic_output((dir / "kept.csv").string(), temporary_kind::named), std::runtime_error);
  platform::set_permission_copy_for_tests(nullptr);
  EXPECT_TRUE(unsupported.success) << unsupported.message;
  EXPECT_TRUE(read_file(dir / "out.csv").starts_with(OUT_HEADER));
  // Any other failure to keep them fails the run, with the earlier file as it was.
  EXPECT_EQ(failing.message, "Failed to write output: cannot create '" + (dir / "kept.csv").string() + "': Input/output error");
  EXPECT_EQ(read_file(dir / "kept.csv"), "old");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"kept.csv", "out.csv", "scan.csv"}));
#endif
}
