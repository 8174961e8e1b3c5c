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

// Reads the output ROM into `output` (WORK_IMAGE_SIZE bytes) as far as it
// fits; returns its whole length.
static long read_output(const char *test_path, uint8_t *output) {
  long output_length;
  FILE *rom = open_output_rom(test_path, &output_length);
  read_output_rom(test_path, rom, output,
                  output_length < WORK_IMAGE_SIZE ? output_length : WORK_IMAGE_SIZE);
  fclose(rom);
  return output_length;
}

// Reads `header` (directive lines only, no CR) into a fresh test_spec.
// Returns false when a line of it is no directive line.
static bool read_new_header(const char *test_path, const text_buffer *header,
                            const uint8_t *base_rom, test_spec *prescribed) {
  init_test_spec(prescribed, static_cast<uint8_t *>(allocate_zeroed(WORK_IMAGE_SIZE)));
  text_buffer copy = {};
  append_text(&copy, "", 0);
  if (header->size)
    append_text(&copy, header->data, header->size);
  bool whole = read_header(test_path, copy.data, copy.size, base_rom, prescribed) == copy.size;
  free(copy.data);
  return whole;
}

int main(int argc, char **argv) {
  set_up_signals();
  if (argc != 3) {
    printf("Usage: pralo-update TEST_FILE ROM_FILE\n");
    return EXIT_USAGE;
  }
  const char *test_path = argv[1];
  const char *rom_path = argv[2];

  // pralo's run, up to the comparison.
  static test_run run;  // static: found at exit, as the run's own
  run_until_comparison(test_path, rom_path, true, &run);
  const uint8_t *base_rom = run.base_rom;
  const test_spec &prescribed = run.prescribed;
  uint8_t *output = run.output;
  long output_length = read_output(test_path, output);

  // A test that passes is left as it is, however its header is written.
  if (output_passes(&prescribed, base_rom, output, output_length))
    return EXIT_PASS;
  if (output_length > WORK_IMAGE_SIZE)
    fail_with("%s: Output ROM longer than 1000000 bytes (got %lX): no header can describe it\n",
              test_path, static_cast<unsigned long>(output_length));

  // The old file, as pralo reads it and byte for byte.
  file_data text, raw;
  if (!read_text_file(test_path, &text) || !read_binary_file(test_path, &raw))
    fail_with("Error: '%s' can't be read!\n", test_path);
  old_header old = {};
  scan_header(text.data, text.size, &old);

  // Where the test starts: what the kept tokens alone expect.
  const char *kept = old.kept.size ? old.kept.data : "";
  text_buffer kept_line = {};
  if (*kept) {
    append_text(&kept_line, ";@", 2);
    append_text(&kept_line, kept, strlen(kept));
    append_text(&kept_line, "\n", 1);
  }
  static test_spec start;
  read_new_header(test_path, &kept_line, base_rom, &start);
  if (output_length < start.expected_length)
    fail_with("%s: Output ROM shorter than the base ROM (got %lX): no header can describe it\n",
              test_path, static_cast<unsigned long>(output_length));

  new_header header = {};
  write_header(kept, start.expected, start.expected_length, output, output_length,
               held_checksum_bytes(&prescribed, base_rom), &header);

  // Judged as pralo would judge it, and staged as the old header staged.
  static test_spec check;
  if (!read_new_header(test_path, &header.text, base_rom, &check) ||
      check.base_copies != prescribed.base_copies ||
      check.repeat_count != prescribed.repeat_count ||
      check.expect_error != prescribed.expect_error ||
      !output_passes(&check, base_rom, output, output_length))
    fail_with("%s: Internal error: the new header would not pass, nothing written\n", test_path);

  // The new header, with the old first line's line end, then the old file
  // from where pralo's reading of its header ended: the line after it, or a
  // Ctrl-Z that ended the reading inside it (Windows), so that the file
  // still reads as it did.
  const char *line_feed = static_cast<const char *>(memchr(raw.data, '\n', raw.size));
  bool crlf = line_feed && line_feed > raw.data && line_feed[-1] == '\r';
  text_buffer file = {};
  append_text(&file, "", 0);
  for (size_t pos = 0; pos < header.text.size;) {
    const char *end = static_cast<const char *>(
        memchr(header.text.data + pos, '\n', header.text.size - pos));
    size_t line = static_cast<size_t>(end - header.text.data) - pos;
    append_text(&file, header.text.data + pos, line);
    append_text(&file, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
    pos += line + 1;
  }
  size_t body = raw_offset(raw.data, raw.size, old.end);
  append_text(&file, raw.data + body, raw.size - body);
  if (!replace_file(test_path, file.data, file.size))
    fail_with("Error: '%s' can't be written!\n", test_path);

  if (old.dropped.size)
    fprintf(stderr, "%s: Dropped tokens that changed nothing: %s\n", test_path,
            old.dropped.data);
  // pralo-suite --update (and so the module's update target) shows this line
  // as the update, and counts as updated a run that exits 0 and prints.
  printf("%s: updated (%ld bytes on %ld lines)\n", test_path, header.bytes, header.lines);
  // The image buffers are the run's and live on; these texts are not.
  for (char *data : {text.data, raw.data, old.kept.data, old.dropped.data, kept_line.data,
                     header.text.data, file.data})
    free(data);
  return EXIT_PASS;
}
