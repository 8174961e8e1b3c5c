// --failed-from REPORT.xml: the test cases a JUnit report lists as failed,
// errored or timed out, read by hand. A report is what pralo-suite writes,
// alone or merged with others: elements, attributes in quotes, entities,
// comments, CDATA, a declaration. A testcase counts as failed when a
// <failure> or an <error> is among its children. Anything that is not
// whole XML of that kind is refused, with where: a report cut short
// must never read as one with fewer failures.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "suite/suite.h"

// Elements nested deeper than this are refused: no report comes near it.
static const int MAX_DEPTH = 64;

// The largest report read, in bytes.
static const long MAX_REPORT_BYTES = 1L << 30;

// Where the reading is: the text, the position, the reason it stopped.
struct xml_reader {
  const char *text;
  size_t size;
  size_t at;
  char why[200];
};

// Stops the reading with a reason and the byte offset; false.
static bool refuse(xml_reader *r, const char *what) {
  snprintf(r->why, sizeof r->why, "%s at byte %zu", what, r->at);
  return false;
}

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

static bool is_name_char(char c) {
  return !is_space(c) && c != '\0' && strchr("<>/=\"'&!?", c) == nullptr;
}

static void skip_spaces(xml_reader *r) {
  while (r->at < r->size && is_space(r->text[r->at]))
    r->at++;
}

// True when the text at the reader's place begins with `s`.
static bool looking_at(const xml_reader *r, const char *s) {
  size_t n = strlen(s);
  return r->size - r->at >= n && memcmp(r->text + r->at, s, n) == 0;
}

// Moves past the next `end` ("-->", "]]>", "?>"); false when there is none.
static bool skip_past(xml_reader *r, const char *end, const char *what) {
  size_t n = strlen(end);
  for (size_t i = r->at; i + n <= r->size; i++) {
    if (memcmp(r->text + i, end, n) == 0) {
      r->at = i + n;
      return true;
    }
  }
  return refuse(r, what);
}

// Appends the code point `code` as UTF-8.
static void put_code(text_buffer *out, unsigned long code) {
  char bytes[4];
  size_t n;
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    n = 1;
  } else if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    n = 2;
  } else if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
    n = 4;
  }
  append_bytes(out, bytes, n);
}

// Reads the entity at the reader's place ("&amp;", "&#10;", "&#x41;") into
// `out`; false for one XML does not define.
static bool read_entity(xml_reader *r, text_buffer *out) {
  static const struct {
    const char *name;
    char value;
  } NAMED[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto &e : NAMED) {
    if (looking_at(r, e.name)) {
      append_bytes(out, &e.value, 1);
      r->at += strlen(e.name);
      return true;
    }
  }
  if (!looking_at(r, "&#"))
    return refuse(r, "an unknown entity");
  size_t i = r->at + 2;
  bool hex = i < r->size && r->text[i] == 'x';
  if (hex)
    i++;
  unsigned long code = 0;
  size_t digits = 0;
  for (; i < r->size && r->text[i] != ';'; i++, digits++) {
    char c = r->text[i];
    int v = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (v < 0 || digits > 8)
      return refuse(r, "a bad character reference");
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
  }
  if (i >= r->size || digits == 0 || code == 0 || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF))
    return refuse(r, "a bad character reference");
  put_code(out, code);
  r->at = i + 1;
  return true;
}

// Reads a name (of an element or an attribute) into `name` (`room` bytes).
static bool read_name(xml_reader *r, char *name, size_t room) {
  size_t n = 0;
  while (r->at < r->size && is_name_char(r->text[r->at])) {
    if (n + 1 >= room)
      return refuse(r, "a name too long");
    name[n++] = r->text[r->at++];
  }
  name[n] = '\0';
  return n > 0 || refuse(r, "a name missing");
}

// One start tag's name and the two attributes a test case is told by.
struct start_tag {
  char name[128];
  bool empty;       // "<name/>": no children, no end tag
  char *case_name;  // its name attribute, malloc'd, or null
  char *classname;  // its classname attribute, malloc'd, or null
};

// Reads a start tag after its "<": the name, the attributes (keeping name
// and classname), the end "/>" or ">".
static bool read_start_tag(xml_reader *r, start_tag *tag) {
  if (!read_name(r, tag->name, sizeof tag->name))
    return false;
  for (;;) {
    size_t before = r->at;
    skip_spaces(r);
    if (r->at >= r->size)
      return refuse(r, "a tag not closed");
    if (looking_at(r, "/>")) {
      r->at += 2;
      tag->empty = true;
      return true;
    }
    if (r->text[r->at] == '>') {
      r->at++;
      return true;
    }
    if (r->at == before)
      return refuse(r, "no space before an attribute");
    char attribute[128];
    if (!read_name(r, attribute, sizeof attribute))
      return false;
    skip_spaces(r);
    if (r->at >= r->size || r->text[r->at] != '=')
      return refuse(r, "an attribute without '='");
    r->at++;
    skip_spaces(r);
    if (r->at >= r->size || (r->text[r->at] != '"' && r->text[r->at] != '\''))
      return refuse(r, "an attribute value not in quotes");
    char quote = r->text[r->at++];
    text_buffer value = {nullptr, 0, 0};
    append_bytes(&value, "", 0);
    while (r->at < r->size && r->text[r->at] != quote) {
      char c = r->text[r->at];
      if (c == '<') {
        free(value.data);
        return refuse(r, "a '<' in an attribute value");
      }
      if (c == '&') {
        if (!read_entity(r, &value)) {
          free(value.data);
          return false;
        }
        continue;
      }
      // A line end or tab in a value reads as a space, as in every parser.
      char kept = c == '\n' || c == '\r' || c == '\t' ? ' ' : c;
      if (c == '\r' && r->at + 1 < r->size && r->text[r->at + 1] == '\n')
        r->at++;
      append_bytes(&value, &kept, 1);
      r->at++;
    }
    if (r->at >= r->size) {
      free(value.data);
      return refuse(r, "an attribute value not closed");
    }
    r->at++;
    char **slot = strcmp(attribute, "name") == 0        ? &tag->case_name
                  : strcmp(attribute, "classname") == 0 ? &tag->classname
                                                        : nullptr;
    if (slot && !*slot)
      *slot = value.data;
    else
      free(value.data);
  }
}

// Adds a test case to the list.
static void add_case(report_cases *out, char *classname, char *name, bool failed) {
  if (out->count == out->capacity) {
    out->capacity = out->capacity ? out->capacity * 2 : 64;
    report_case *grown =
        static_cast<report_case *>(must_alloc(out->capacity * sizeof(report_case)));
    if (out->count)
      memcpy(grown, out->cases, out->count * sizeof(report_case));
    free(out->cases);
    out->cases = grown;
  }
  report_case *c = &out->cases[out->count++];
  c->classname = classname;
  c->name = name;
  c->failed = failed;
  c->settled = false;
  c->order = out->count - 1;
}

// The elements, from the root on: a testsuites or testsuite root, each
// testcase with its name and classname, and whether a failure or an error
// is among its children.
static bool read_elements(xml_reader *r, report_cases *out) {
  char stack[MAX_DEPTH][128];
  int depth = 0;
  bool root_seen = false;
  int case_depth = -1;  // the depth of the open testcase, or -1
  report_case *open_case = nullptr;
  while (r->at < r->size) {
    char c = r->text[r->at];
    if (c != '<') {
      if (depth == 0 && !is_space(c))
        return refuse(r, root_seen ? "text after the root element" : "text before the root element");
      if (c == '&') {
        text_buffer ignored = {nullptr, 0, 0};
        bool ok = read_entity(r, &ignored);
        free(ignored.data);
        if (!ok)
          return false;
        continue;
      }
      r->at++;
      continue;
    }
    if (looking_at(r, "<!--")) {
      if (!skip_past(r, "-->", "a comment not closed"))
        return false;
    } else if (looking_at(r, "<![CDATA[")) {
      if (depth == 0)
        return refuse(r, "CDATA outside the root element");
      if (!skip_past(r, "]]>", "CDATA not closed"))
        return false;
    } else if (looking_at(r, "<?")) {
      if (!skip_past(r, "?>", "a declaration not closed"))
        return false;
    } else if (looking_at(r, "<!")) {
      if (root_seen)
        return refuse(r, "a document type inside the document");
      if (!skip_past(r, ">", "a document type not closed"))
        return false;
    } else if (looking_at(r, "</")) {
      r->at += 2;
      char name[128];
      if (!read_name(r, name, sizeof name))
        return false;
      skip_spaces(r);
      if (r->at >= r->size || r->text[r->at] != '>')
        return refuse(r, "an end tag not closed");
      r->at++;
      if (depth == 0 || strcmp(stack[depth - 1], name) != 0)
        return refuse(r, "an end tag that closes no open element");
      depth--;
      if (depth == case_depth) {
        case_depth = -1;
        open_case = nullptr;
      }
    } else {
      r->at++;
      if (depth == 0 && root_seen)
        return refuse(r, "a second root element");
      start_tag tag;
      memset(&tag, 0, sizeof tag);
      bool ok = read_start_tag(r, &tag);
      if (ok && depth == 0 && strcmp(tag.name, "testsuites") != 0 &&
          strcmp(tag.name, "testsuite") != 0) {
        snprintf(r->why, sizeof r->why, "no JUnit report: its root is <%.60s>, not <testsuites>",
                 tag.name);
        ok = false;
      }
      if (ok && strcmp(tag.name, "testcase") == 0) {
        if (case_depth >= 0) {
          ok = refuse(r, "a testcase inside a testcase");
        } else if (!tag.case_name) {
          ok = refuse(r, "a testcase without a name");
        } else {
          add_case(out, tag.classname ? tag.classname : copy_text(""), tag.case_name, false);
          tag.classname = tag.case_name = nullptr;
          if (!tag.empty) {
            open_case = &out->cases[out->count - 1];
            case_depth = depth;
          }
        }
      } else if (ok && open_case && depth == case_depth + 1 &&
                 (strcmp(tag.name, "failure") == 0 || strcmp(tag.name, "error") == 0)) {
        open_case->failed = true;
      }
      free(tag.case_name);
      free(tag.classname);
      if (!ok)
        return false;
      root_seen = true;
      if (!tag.empty) {
        if (depth == MAX_DEPTH)
          return refuse(r, "elements nested too deep");
        memcpy(stack[depth++], tag.name, sizeof tag.name);
      }
    }
  }
  if (!root_seen)
    return refuse(r, "no root element");
  if (depth > 0)
    return refuse(r, "the report ends before its last element is closed");
  return true;
}

bool read_failed_cases(const char *path, report_cases *out, char *why, size_t room) {
  memset(out, 0, sizeof *out);
  FILE *f = fopen(path, "rb");
  if (!f) {
    snprintf(why, room, "can't be opened");
    return false;
  }
  text_buffer text = {nullptr, 0, 0};
  char block[65536];
  size_t got;
  bool too_large = false;
  while ((got = fread(block, 1, sizeof block, f)) > 0) {
    if (text.size + got > static_cast<size_t>(MAX_REPORT_BYTES)) {
      too_large = true;
      break;
    }
    append_bytes(&text, block, got);
  }
  bool read_error = ferror(f) != 0;
  fclose(f);
  if (read_error || too_large) {
    snprintf(why, room, read_error ? "can't be read" : "is larger than 1 GiB");
    free(text.data);
    return false;
  }
  xml_reader r = {text.data ? text.data : "", text.size, 0, ""};
  // A byte order mark may stand first.
  if (looking_at(&r, "\xEF\xBB\xBF"))
    r.at = 3;
  bool ok = text.size > 0 ? read_elements(&r, out) : refuse(&r, "an empty file");
  free(text.data);
  if (ok) {
    // Only the failures are wanted.
    size_t kept = 0;
    for (size_t i = 0; i < out->count; i++) {
      if (out->cases[i].failed) {
        out->cases[kept++] = out->cases[i];
      } else {
        free(out->cases[i].classname);
        free(out->cases[i].name);
      }
    }
    out->count = kept;
  } else {
    snprintf(why, room, "%s", r.why);
    for (size_t i = 0; i < out->count; i++) {
      free(out->cases[i].classname);
      free(out->cases[i].name);
    }
    free(out->cases);
    memset(out, 0, sizeof *out);
  }
  return ok;
}

char *case_path(const report_case *c) {
  if (strcmp(c->classname, ".") == 0)
    return copy_text(c->name);
  size_t n = strlen(c->classname), m = strlen(c->name);
  char *path = static_cast<char *>(must_alloc(n + m + 2));
  memcpy(path, c->classname, n);
  // A folder that is a root ("/") ends in its separator already.
  if (n == 0 || c->classname[n - 1] != '/')
    path[n++] = '/';
  memcpy(path + n, c->name, m + 1);
  return path;
}
