// pralo-suite's pure pieces: glob matching, path normalisation, sandbox
// names, shards, the verdict of an ended run and XML escaping.
#include "suite/suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tree.h"

namespace {

TEST(PathMatches, GlobsAndSubstrings) {
  struct { const char *path, *pattern; bool matches; } cases[] = {
      // "*": any run, across folders, empty too.
      {"a/b/t.asm", "*.asm", true},
      {"a/b/t.asm", "a*t.asm", true},
      {"ab", "a*b", true},
      {"dir/", "dir/*", true},
      {"dir", "dir*", true},
      {"abc", "abc**", true},
      {"t.asm", "*.txt", false},
      {"abcd", "*c", false},
      {"aXbXc.asm", "a*b*c.asm", true},
      {"abcabd", "*abd", true},
      {"mississippi", "*sip*", true},
      {"mississippi", "*sip", false},
      // "?": exactly one character, a separator too, a UTF-8 character whole.
      {"t.asm", "t.as?", true},
      {"t.asm", "t.a?", false},
      {"tt.asm", "?.asm", false},
      {"a/t.asm", "a?t.asm", true},
      {"\xC3\xA9.asm", "?.asm", true},
      {"\xE2\x82\xAC.asm", "?.asm", true},
      {"\xF0\x9F\x98\x80.asm", "?.asm", true},
      {"\xF0\x9F\x98\x80.asm", "??.asm", false},
      {"\xFF.asm", "?.asm", true},  // a byte that is no character is one
      // The whole path, not a part of it.
      {"a/t.asm", "t.as?", false},
      {"t.asm.bak", "*.asm", false},
      // Sets, ranges, negation.
      {"b.asm", "[abc].asm", true},
      {"d.asm", "[abc].asm", false},
      {"m.asm", "[a-z].asm", true},
      {"M.asm", "[a-z].asm", false},
      {"d.asm", "[!abc].asm", true},
      {"a.asm", "[!abc].asm", false},
      {"d.asm", "[^abc].asm", true},
      {"c.asm", "[^abc].asm", false},
      {"m.asm", "[!a-z].asm", false},
      {"\xC3\xA9.asm", "[\xC3\xA8-\xC3\xAA].asm", true},
      {"\xC3\xA9.asm", "[!e].asm", true},
      // "-" last or first is itself.
      {"a.asm", "[a-].asm", true},
      {"-.asm", "[a-].asm", true},
      {"b.asm", "[a-].asm", false},
      {"-.asm", "[-a].asm", true},
      // "]" first is itself.
      {"].asm", "[]].asm", true},
      {"]x", "[!]]x", false},
      {"ax", "[!]]x", true},
      // An unclosed "[" is itself, and still a glob: the whole path.
      {"[x.asm", "[x.asm", true},
      {"a[x.asm", "[x.asm", false},
      {"[", "[", true},
      {"[!]", "[!]", true},
      // No glob character: a substring, case and all.
      {"suite/long/t.asm", "long", true},
      {"suite/t.asm", "long", false},
      {"T.asm", "t.asm", false},
      {"a/t.asm", "t.as", true},
      {"t.asm", "", true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(path_matches(c.path, c.pattern), c.matches)
        << "path '" << c.path << "', pattern '" << c.pattern << "'";
}

// `path` with "/" as the system's separator.
std::string native(const char *path) {
  std::string out = path;
  for (char &c : out)
    if (c == '/')
      c = PATH_SEPARATOR;
  return out;
}

TEST(AbsoluteFrom, DropsDotsAndDoubledSeparatorsOnly) {
  struct { const char *cwd, *path, *absolute; } cases[] = {
      {"/base", "t.asm", "/base/t.asm"},
      {"/base/", "t.asm", "/base/t.asm"},
      {"/base", "./t.asm", "/base/t.asm"},
      {"/base", "a/./b/t.asm", "/base/a/b/t.asm"},
      {"/base", "a//b///t.asm", "/base/a/b/t.asm"},
      {"/base", "././t.asm", "/base/t.asm"},
      {"/base", ".", "/base"},
      {"/base", "a/.", "/base/a"},
      {"/base", ".hidden/t.asm", "/base/.hidden/t.asm"},
      {"/base", "a/..b/t.asm", "/base/a/..b/t.asm"},
      // ".." stays: a link may stand before it.
      {"/base", "../t.asm", "/base/../t.asm"},
      {"/base", "a/../t.asm", "/base/a/../t.asm"},
      // An absolute path is taken as it is, but for the same folding.
      {"/base", "/abs/t.asm", "/abs/t.asm"},
      {"/base", "/abs/./x//t.asm", "/abs/x/t.asm"},
      {"/base", "/./t.asm", "/t.asm"},
      // The root stays a root.
      {"/", "t.asm", "/t.asm"},
      {"/", ".", "/"},
      {"/base", "/.", "/"},
      {"/base", "/./", "/"},
      // Two leading separators (a share on Windows) stay two.
      {"/base", "//srv/x", "//srv/x"},
  };
  for (const auto &c : cases) {
    std::string cwd = native(c.cwd), path = native(c.path);
    char *absolute = absolute_from(cwd.c_str(), path.c_str());
    EXPECT_EQ(absolute, native(c.absolute)) << "cwd '" << c.cwd << "', path '" << c.path << "'";
    free(absolute);
  }
}

TEST(TextHash, IsFnv1a64) {
  EXPECT_EQ(text_hash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(text_hash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(text_hash("foobar"), 0x85944171f73967e8ULL);
}

// A list of tests as collect_tests makes them: malloc'd paths, shown and absolute.
struct tests {
  test_list list = {nullptr, 0, 0};
  explicit tests(const std::vector<std::pair<std::string, std::string>> &paths) {
    list.capacity = paths.size();
    list.tests = static_cast<test_record *>(calloc(paths.size() + 1, sizeof(test_record)));
    for (const auto &p : paths) {
      test_record *t = &list.tests[list.count++];
      t->path = copy_text(p.first.c_str());
      t->absolute = copy_text(p.second.c_str());
    }
  }
  ~tests() {
    for (size_t i = 0; i < list.count; i++) {
      free(list.tests[i].path);
      free(list.tests[i].absolute);
      free(list.tests[i].leaf);
    }
    free(list.tests);
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < list.count; i++)
      out.push_back(list.tests[i].path);
    return out;
  }
};

// The sandbox name of the test shown as `path` with the absolute path `absolute`.
std::string leaf_of(const std::string &path, const std::string &absolute) {
  tests t({{path, absolute}});
  name_sandboxes(&t.list);
  return t.list.tests[0].leaf;
}

// The hash part of a sandbox name: "-" and 12 hex digits.
std::string suffix(const std::string &absolute) {
  char text[16];
  snprintf(text, sizeof text, "-%012llx", text_hash(absolute.c_str()) >> 16);
  return text;
}

// Two tests whose names would be one (the same first 80 bytes and the same
// 48 bits of hash) get two, the same whatever order they come in; a third
// keeps its own.
TEST(SandboxNames, RepeatedNamesAreToldApart) {
  const std::string x(80, 'x');
  const std::string a = "/c/d/" + x + "/06e8066.asm", b = "/c/d/" + x + "/37721ba.asm";
  ASSERT_EQ(text_hash(a.c_str()) >> 16, text_hash(b.c_str()) >> 16);
  std::string first[2], second[2];
  for (int order = 0; order < 2; order++) {
    std::vector<std::pair<std::string, std::string>> paths = {
        {"d/" + x + "/06e8066.asm", a}, {"d/" + x + "/37721ba.asm", b}, {"t.asm", "/x/t.asm"}};
    if (order == 1)
      std::swap(paths[0], paths[1]);
    tests t(paths);
    name_sandboxes(&t.list);
    first[order] = t.list.tests[order == 0 ? 0 : 1].leaf;
    second[order] = t.list.tests[order == 0 ? 1 : 0].leaf;
    EXPECT_EQ(std::string(t.list.tests[2].leaf), "t.asm-47fccacb0759");
  }
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[0], first[1]);
  EXPECT_EQ(second[0], second[1]);
  // The first by absolute path keeps the plain name.
  EXPECT_EQ(first[0], leaf_of("d/" + x + "/06e8066.asm", a));
}

TEST(SandboxNames, PathThenHashOfTheAbsolutePath) {
  EXPECT_EQ(leaf_of("t.asm", "/x/t.asm"), "t.asm-47fccacb0759");
  // The same path shown from two places is two tests; one file named two
  // ways is one.
  EXPECT_NE(leaf_of("t.asm", "/x/t.asm"), leaf_of("t.asm", "/y/t.asm"));
  EXPECT_EQ(leaf_of("sub/t.asm", "/x/sub/t.asm").substr(9), suffix("/x/sub/t.asm"));
  EXPECT_EQ(leaf_of("../x/sub/t.asm", "/x/sub/t.asm").substr(14), suffix("/x/sub/t.asm"));
}

TEST(SandboxNames, UnsafeCharactersReplaced) {
  struct { const char *path, *safe; } cases[] = {
      {"a/b/t.asm", "a_b_t.asm"},
      {"a\\b:c*d?e\"f<g>h|i;j.asm", "a_b_c_d_e_f_g_h_i_j.asm"},
      {"tab\there\x01\x1F\x7F.asm", "tab_here___.asm"},
      {"sub dir/caf\xC3\xA9 [1] (2) #3.asm", "sub dir_caf\xC3\xA9 [1] (2) #3.asm"},
      {"../up.asm", ".._up.asm"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(leaf_of(c.path, "/abs"), c.safe + suffix("/abs")) << "path '" << c.path << "'";
}

TEST(SandboxNames, CutAt80BytesOnACharacterBoundary) {
  std::string a79(79, 'a'), a80(80, 'a'), a78(78, 'a');
  struct { std::string path, kept; } cases[] = {
      {a80, a80},
      {a80 + "b.asm", a80},
      {std::string(200, 'x'), std::string(80, 'x')},
      {a79 + "\xC3\xA9.asm", a79},                  // é across the cut
      {a80 + "\xC3\xA9.asm", a80},                  // é just after it
      {a78 + "\xC3\xA9.asm", a78 + "\xC3\xA9"},      // é just before it
      {a78 + "\xE2\x82\xAC.asm", a78},              // € across it
      {a79 + "\xF0\x9F\x98\x80.asm", a79},          // an emoji across it
      {std::string(70, 'a') + "/" + std::string(20, 'b'), std::string(70, 'a') + "_" + std::string(9, 'b')},
  };
  for (const auto &c : cases) {
    std::string leaf = leaf_of(c.path, "/abs");
    EXPECT_EQ(leaf, c.kept + suffix("/abs")) << "path of " << c.path.size() << " bytes";
    EXPECT_LE(leaf.size(), 80u + 13u);
  }
}

// The paths a shard keeps, in order.
std::vector<std::string> shard_of(const std::vector<std::string> &paths, int shard, int shards) {
  std::vector<std::pair<std::string, std::string>> named;
  for (const std::string &p : paths)
    named.push_back({p, "/abs/" + p});
  tests t(named);
  suite_options options;
  memset(&options, 0, sizeof options);
  options.shard = shard;
  options.shards = shards;
  select_tests(&options, &t.list);
  return t.paths();
}

std::vector<std::string> names(const char *format, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    char name[64];
    snprintf(name, sizeof name, format, i);
    out.push_back(name);
  }
  return out;
}

TEST(Shards, EachTestInExactlyOne) {
  std::vector<std::string> paths = names("dir/test_%03d.asm", 200);
  paths.push_back("caf\xC3\xA9.asm");
  for (int shards : {1, 2, 3, 7, 16}) {
    std::vector<int> seen(paths.size(), 0);
    size_t total = 0;
    for (int k = 1; k <= shards; k++) {
      std::vector<std::string> kept = shard_of(paths, k, shards);
      total += kept.size();
      for (size_t i = 0; i < paths.size(); i++) {
        seen[i] += in_shard(paths[i].c_str(), k, shards);
        // In list order, and what in_shard says.
        if (in_shard(paths[i].c_str(), k, shards)) {
          EXPECT_NE(std::find(kept.begin(), kept.end(), paths[i]), kept.end());
        }
      }
    }
    EXPECT_EQ(total, paths.size()) << shards << " shards";
    for (size_t i = 0; i < paths.size(); i++)
      EXPECT_EQ(seen[i], 1) << paths[i] << " in " << shards << " shards";
  }
}

TEST(Shards, StableAsOthersComeAndGo) {
  std::vector<std::string> some = names("a/t%d.asm", 60), more = some;
  for (const std::string &p : names("b/new%d.asm", 40))
    more.insert(more.begin() + static_cast<long>(more.size() / 2), p);
  for (int k = 1; k <= 3; k++) {
    std::vector<std::string> before = shard_of(some, k, 3), after;
    for (const std::string &p : shard_of(more, k, 3))
      if (p.compare(0, 2, "a/") == 0)
        after.push_back(p);
    EXPECT_EQ(before, after) << "shard " << k;
  }
}

TEST(Shards, ByTheHashOfThePathShown) {
  // Pinned: a CI job's shard keeps its tests from one version to the next.
  EXPECT_TRUE(in_shard("a", 2, 3));
  EXPECT_TRUE(in_shard("suite/t.asm", 5, 5));
  EXPECT_FALSE(in_shard("suite/t.asm", 1, 5));
  // And spread: no shard left empty or holding most.
  std::vector<std::string> paths = names("dir/test_%03d.asm", 400);
  for (int k = 1; k <= 4; k++) {
    size_t kept = shard_of(paths, k, 4).size();
    EXPECT_GT(kept, 60u) << "shard " << k;
    EXPECT_LT(kept, 140u) << "shard " << k;
  }
}

TEST(Verdict, FromHowTheRunEndedAndWhatItPrinted) {
  struct { bool update, timed_out, exited; long code; bool silent; test_verdict verdict; } cases[] = {
      {false, false, true, 0, true, TEST_PASSED},
      {false, false, true, 0, false, TEST_FAILED},  // status 0, but it printed
      {false, false, true, 1, false, TEST_FAILED},
      {false, false, true, 1, true, TEST_FAILED},
      {false, false, true, 3, true, TEST_FAILED},
      {false, false, true, 256, true, TEST_FAILED},
      {false, false, false, 0, true, TEST_FAILED},  // a signal, though "0" and silent
      {false, false, false, 9, true, TEST_FAILED},
      {false, true, true, 0, true, TEST_TIMED_OUT},
      {false, true, false, 0, false, TEST_TIMED_OUT},
      {true, false, true, 0, true, TEST_PASSED},    // unchanged
      {true, false, true, 0, false, TEST_UPDATED},  // pralo-update said what it rewrote
      {true, false, true, 1, false, TEST_FAILED},
      {true, false, true, 2, true, TEST_FAILED},
      {true, false, false, 0, true, TEST_FAILED},
      {true, true, true, 0, true, TEST_TIMED_OUT},
  };
  for (const auto &c : cases) {
    test_ending ending = {c.timed_out, c.exited, c.code, 1.5};
    EXPECT_EQ(verdict_of(c.update, &ending, c.silent), c.verdict)
        << "update " << c.update << ", timed out " << c.timed_out << ", exited " << c.exited
        << ", code " << c.code << ", silent " << c.silent;
  }
  EXPECT_FALSE(verdict_failed(TEST_PASSED));
  EXPECT_FALSE(verdict_failed(TEST_UPDATED));
  EXPECT_TRUE(verdict_failed(TEST_FAILED));
  EXPECT_TRUE(verdict_failed(TEST_TIMED_OUT));
}

TEST(DescribeEnding, SaysWhatMoreThanTheFindingsFailed) {
  struct { bool update; test_verdict verdict; bool exited; long code; size_t size; const char *text; } cases[] = {
      {false, TEST_TIMED_OUT, false, 0, 10, "timed out after 2.5 s"},
      {false, TEST_FAILED, false, 9, 0, "pralo was ended by signal 9"},
      {false, TEST_FAILED, true, 0xC0000005, 0, "pralo exited with status C0000005"},
      {false, TEST_FAILED, true, -1, 5, "pralo exited with status FFFFFFFFFFFFFFFF"},
      {false, TEST_FAILED, true, 0, 5, "pralo exited with status 0 but printed this: not a pass"},
      {false, TEST_FAILED, true, 1, 0, "pralo exited with status 1 and printed nothing"},
      {false, TEST_FAILED, true, 1, 5, ""},  // pralo's findings say it all
      {false, TEST_FAILED, true, 3, 5, "pralo exited with status 3"},
      {false, TEST_FAILED, true, 3, 0, "pralo exited with status 3 and printed nothing"},
      {true, TEST_FAILED, true, 2, 5, "pralo-update exited with status 2"},
      {true, TEST_FAILED, true, 1, 5, ""},
  };
  for (const auto &c : cases) {
    suite_options options;
    memset(&options, 0, sizeof options);
    options.update = c.update;
    options.timeout_text = "2.5";
    test_record test;
    memset(&test, 0, sizeof test);
    test.verdict = c.verdict;
    test.exited = c.exited;
    test.code = c.code;
    char text[ENDING_SIZE];
    describe_ending(&options, &test, c.size, text, sizeof text);
    EXPECT_STREQ(text, c.text) << "code " << c.code << ", " << c.size << " bytes printed";
  }
}

// `text` as write_xml_escaped writes it.
std::string escaped(const std::string &text, bool attribute) {
  FILE *f = tmpfile();
  if (!f)
    return "(no temporary file)";
  write_xml_escaped(f, text.data(), text.size(), attribute);
  std::string out(static_cast<size_t>(ftell(f)), '\0');
  rewind(f);
  size_t got = fread(&out[0], 1, out.size(), f);
  fclose(f);
  out.resize(got);
  return out;
}

#define FFFD "\xEF\xBF\xBD"

TEST(XmlEscape, TextAndAttributes) {
  struct { std::string text, in_text, in_attribute; } cases[] = {
      {"plain t.asm", "plain t.asm", "plain t.asm"},
      {"a \"b\" 'c'", "a \"b\" 'c'", "a &quot;b&quot; 'c'"},
      {"<x> & y", "&lt;x&gt; &amp; y", "&lt;x&gt; &amp; y"},
      {"]]>", "]]&gt;", "]]&gt;"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d"},
      {std::string("n\0l", 3), "n" FFFD "l", "n" FFFD "l"},
      {"\x01\x08\x0B\x0C\x1F", FFFD FFFD FFFD FFFD FFFD, FFFD FFFD FFFD FFFD FFFD},
      {"\x7F", "\x7F", "\x7F"},
      // Valid UTF-8 stays, whatever its length.
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xEF\xBF\xBD", FFFD, FFFD},
      // Overlong forms: each byte a U+FFFD.
      {"\xC0\xAF", FFFD FFFD, FFFD FFFD},
      {"\xC1\xBF", FFFD FFFD, FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD, FFFD FFFD FFFD},
      {"\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD, FFFD FFFD FFFD FFFD},
      // Surrogates, the two non-characters XML excludes, beyond U+10FFFF.
      {"\xED\xA0\x80", FFFD FFFD FFFD, FFFD FFFD FFFD},
      {"\xEF\xBF\xBE\xEF\xBF\xBF", FFFD FFFD FFFD FFFD FFFD FFFD, FFFD FFFD FFFD FFFD FFFD FFFD},
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD, FFFD FFFD FFFD FFFD},
      {"\xF5\xFF", FFFD FFFD, FFFD FFFD},
      // Stray and cut-short sequences; what follows them stays.
      {"a\x80z", "a" FFFD "z", "a" FFFD "z"},
      {"\xC3z", FFFD "z", FFFD "z"},
      {"\xE2\x82", FFFD FFFD, FFFD FFFD},
      {"\xE2\x82<", FFFD FFFD "&lt;", FFFD FFFD "&lt;"},
      {"\xF0\x9F\x98", FFFD FFFD FFFD, FFFD FFFD FFFD},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(escaped(c.text, false), c.in_text) << "text of " << c.text.size() << " bytes";
    EXPECT_EQ(escaped(c.text, true), c.in_attribute) << "attribute of " << c.text.size() << " bytes";
  }
}

// A test's JUnit case: its folder as named and its file's name; the two
// give its path back, as --failed-from rebuilds it.
TEST(JUnitCase, FolderAndNameGiveThePathBack) {
  struct { const char *path, *classname, *name, *back; } cases[] = {
      {"tests/sub/t.asm", "tests/sub", "t.asm", "tests/sub/t.asm"},
      {"t.asm", ".", "t.asm", "t.asm"},
      // "." is no folder of its own: the path comes back without it.
      {"./t.asm", ".", "t.asm", "t.asm"},
      {"../up/t.asm", "../up", "t.asm", "../up/t.asm"},
      {"/abs/t.asm", "/abs", "t.asm", "/abs/t.asm"},
      {"/t.asm", "/", "t.asm", "/t.asm"},
      {"a b/[x] & y.asm", "a b", "[x] & y.asm", "a b/[x] & y.asm"},
  };
  for (const auto &c : cases) {
    const char *name;
    char *classname = case_classname(c.path, &name);
    EXPECT_STREQ(classname, c.classname) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    report_case rc = {classname, const_cast<char *>(name), true, false, 0};
    char *back = case_path(&rc);
    EXPECT_STREQ(back, c.back) << c.path;
    free(back);
    free(classname);
  }
}

// Only a line that begins with the absolute path pralo was given, then
// ':', names the test.
TEST(AbsolutePrefix, TheAbsolutePathThenAColon) {
  test_record t = {};
  t.absolute = const_cast<char *>("/w/tests/t.asm");
  struct { const char *line; size_t prefix; } cases[] = {
      {"/w/tests/t.asm: Mismatch at 00000", 14},
      {"/w/tests/t.asm:", 14},
      {"/w/tests/t.asm", 0},
      {"/w/tests/t.asm2: x", 0},
      {" /w/tests/t.asm: x", 0},
      {"differences: 1 range", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(absolute_prefix(&t, c.line, strlen(c.line)), c.prefix) << c.line;
}

}  // namespace
