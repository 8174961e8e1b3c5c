// pralo-update: runs one test exactly as pralo does and, where pralo would
// fail it, writes the header that makes pralo pass on this output, keeping
// the rest of the test file as it was. The output is the user's to check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/files.h"
#include "platform/signals.h"
#include "sequence/sequence.h"
#include "work/layout.h"
#include "work/work.h"
#include "test_file/test_spec.h"
#include "update/update.h"
#include "verify/verify.h"

// Ends the run when memory ran short for `text`.
static void check_memory(const text_buffer *text) {
  if (text->short_of_memory)
    fail_with("Error: out of memory!\n");
}

// Reads `header` (directive lines only, no CR) into a fresh test_spec.
// Returns false when a line of it is no directive line or can't be applied.
static bool read_new_header(const text_buffer *header, const uint8_t *base_rom,
                            test_spec *prescribed) {
  init_test_spec(prescribed, static_cast<uint8_t *>(allocate_zeroed(WORK_IMAGE_SIZE)));
  text_buffer copy = {};
  append_text(&copy, "", 0);
  if (header->size)
    append_text(&copy, header->data, header->size);
  check_memory(&copy);
  size_t body;
  header_stop stop = read_header(copy.data, copy.size, base_rom, prescribed, &body);
  if (stop.status == HEADER_OUT_OF_MEMORY)
    fail_with("Error: out of memory!\n");
  free(copy.data);
  return stop.status == HEADER_READ && body == copy.size;
}

// The test file as pralo reads it (`text`) and byte for byte (`raw`), and
// what of its header goes on into the new one.
struct old_file {
  file_data text, raw;
  old_header header;
};

static void read_old_file(const char *test_path, old_file *old) {
  if (!read_text_file(test_path, &old->text) || !read_binary_file(test_path, &old->raw))
    fail_with("Error: '%s' can't be read!\n", test_path);
  old->header = old_header{};
  if (!scan_header(old->text.data, old->text.size, &old->header))
    fail_with("Error: out of memory!\n");
}

// The expected image where the test starts: what the kept tokens alone give.
static void read_start(const char *kept, const uint8_t *base_rom, test_spec *start) {
  text_buffer kept_line = {};
  if (*kept) {
    append_text(&kept_line, ";@", 2);
    append_text(&kept_line, kept, strlen(kept));
    append_text(&kept_line, "\n", 1);
    check_memory(&kept_line);
  }
  read_new_header(&kept_line, base_rom, start);
  free(kept_line.data);
}

// The new header, with the old first line's line end, then the old file
// from where pralo's reading of its header ended: the line after it, or a
// Ctrl-Z that ended the reading inside it (Windows), so that the file still
// reads as it did.
static void compose_file(const old_file *old, const text_buffer *header, text_buffer *file) {
  const file_data &raw = old->raw;
  const char *line_feed = static_cast<const char *>(memchr(raw.data, '\n', raw.size));
  bool crlf = line_feed && line_feed > raw.data && line_feed[-1] == '\r';
  append_text(file, "", 0);
  for (size_t pos = 0; pos < header->size;) {
    const char *end =
        static_cast<const char *>(memchr(header->data + pos, '\n', header->size - pos));
    size_t line = static_cast<size_t>(end - header->data) - pos;
    append_text(file, header->data + pos, line);
    append_text(file, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
    pos += line + 1;
  }
  size_t body = raw_offset(raw.data, raw.size, old->header.end);
  append_text(file, raw.data + body, raw.size - body);
  check_memory(file);
}

// Writes the header that makes pralo pass on the `output_length` bytes of
// `output` into `header`, checked as pralo would judge it and staged as the
// old header staged.
static void write_checked_header(const char *test_path, const test_run *run, const char *kept,
                                 long output_length, new_header *header) {
  static test_spec start, check;
  read_start(kept, run->base_rom, &start);
  if (output_length < start.expected_length)
    fail_with("%s: Output ROM shorter than the base ROM (got %lX): no header can describe it\n",
              test_path, static_cast<unsigned long>(output_length));
  write_header(kept, start.expected, start.expected_length, run->output, output_length,
               held_checksum_bytes(&run->prescribed, run->base_rom), header);
  check_memory(&header->text);
  const test_spec &old = run->prescribed;
  if (!read_new_header(&header->text, run->base_rom, &check) ||
      check.base_copies != old.base_copies || check.repeat_count != old.repeat_count ||
      check.expect_error != old.expect_error ||
      !output_passes(&check, run->base_rom, run->output, output_length))
    fail_with("%s: Internal error: the new header would not pass, nothing written\n", test_path);
}

int main(int argc, char **argv) {
  set_up_signals();
  if (argc != 3) {
    printf("Usage: pralo-update TEST_FILE ROM_FILE\n");
    return EXIT_USAGE;
  }
  const char *test_path = argv[1];

  // pralo's run, up to the comparison.
  static test_run run;  // static: found at exit, as the run's own
  run_until_comparison(test_path, argv[2], true, &run);
  long output_length = read_output_image(test_path, run.output);

  // A test that passes is left as it is, however its header is written.
  if (output_passes(&run.prescribed, run.base_rom, run.output, output_length))
    return EXIT_PASS;
  // No header can make a wrong checksum right: that is the user's to mend.
  if (run.prescribed.check_checksum &&
      print_checksum_finding(test_path, run.output,
                             output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE))
    fail_test();
  if (output_length > WORK_IMAGE_SIZE)
    fail_with("%s: Output ROM longer than %lX bytes (got %lX): no header can describe it\n",
              test_path, static_cast<unsigned long>(WORK_IMAGE_SIZE),
              static_cast<unsigned long>(output_length));

  old_file old;
  read_old_file(test_path, &old);
  new_header header = {};
  write_checked_header(test_path, &run, old.header.kept.size ? old.header.kept.data : "",
                       output_length, &header);
  text_buffer file = {};
  compose_file(&old, &header.text, &file);
  if (!replace_file(test_path, file.data, file.size))
    fail_with("Error: '%s' can't be written!\n", test_path);

  if (old.header.dropped.size)
    fprintf(stderr, "%s: Dropped tokens that changed nothing: %s\n", test_path,
            old.header.dropped.data);
  // pralo-suite --update (and so the module's update target) shows this line
  // as the update, and counts as updated a run that exits 0 and prints.
  printf("%s: updated (%ld bytes on %ld lines)\n", test_path, header.bytes, header.lines);
  // The image buffers are the run's and live on; these texts are not.
  for (char *data : {old.text.data, old.raw.data, old.header.kept.data, old.header.dropped.data,
                     header.text.data, file.data})
    free(data);
  return EXIT_PASS;
}
