// pralo-update: runs one test exactly as pralo does and, where pralo would
// fail it, writes the header that makes pralo pass on this output, keeping
// the rest of the test file as it was. The output is the user's to check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "runner/inputs.h"
#include "runner/platform.h"
#include "runner/runner.h"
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
  init_test_spec(prescribed, static_cast<uint8_t *>(alloc_zeroed(WORK_IMAGE_SIZE)));
  text_buffer copy = {};
  append_text(&copy, "", 0);
  if (header->size)
    append_text(&copy, header->data, header->size);
  bool whole = read_header(test_path, copy.data, copy.size, base_rom, prescribed) == copy.size;
  free(copy.data);
  return whole;
}

[[noreturn]] static void fail_undescribable(const char *test_path, const char *what,
                                            long output_length) {
  printf("%s: Output ROM %s (got %lX): no header can describe it\n", test_path, what,
         static_cast<unsigned long>(output_length));
  fail_test();
}

int main(int argc, char **argv) {
  prepare_process();
  if (argc != 3) {
    printf("Usage: pralo-update TEST_FILE ROM_FILE\n");
    return EXIT_USAGE;
  }
  const char *test_path = argv[1];
  const char *rom_path = argv[2];

  // pralo's run, up to the comparison.
  const uint8_t *base_rom = read_base_rom(rom_path);
  test_spec prescribed;
  init_test_spec(&prescribed, static_cast<uint8_t *>(alloc_zeroed(WORK_IMAGE_SIZE)));
  uint8_t *output = static_cast<uint8_t *>(alloc_zeroed(WORK_IMAGE_SIZE));
  check_test_file(test_path);
  lock_working_directory();
  read_test_file(test_path, base_rom, &prescribed);
  run_assembler(test_path, &prescribed);
  long output_length = read_output(test_path, output);

  // A test that passes is left as it is, however its header is written.
  if (output_passes(&prescribed, base_rom, output, output_length))
    return EXIT_PASS;
  if (output_length > WORK_IMAGE_SIZE)
    fail_undescribable(test_path, "longer than 1000000 bytes", output_length);

  // The old file, as pralo reads it and byte for byte.
  text_file text, raw;
  if (!read_text_file(test_path, &text) || !read_binary_file(test_path, &raw)) {
    printf("Error: '%s' can't be read!\n", test_path);
    fail_test();
  }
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
  test_spec start;
  read_new_header(test_path, &kept_line, base_rom, &start);
  if (output_length < start.expected_length)
    fail_undescribable(test_path, "shorter than the base ROM", output_length);

  new_header header = {};
  write_header(kept, start.expected, start.expected_length,
               output, output_length, &header);

  // Judged as pralo would judge it, and staged as the old header staged.
  test_spec check;
  if (!read_new_header(test_path, &header.text, base_rom, &check) ||
      check.base_copies != prescribed.base_copies ||
      check.repeat_count != prescribed.repeat_count ||
      check.expect_error != prescribed.expect_error ||
      !output_passes(&check, base_rom, output, output_length)) {
    printf("%s: Internal error: the new header would not pass, nothing written\n", test_path);
    fail_test();
  }

  // The new header, with the old first line's line end, then the old file
  // from the line after its header on.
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
  size_t body = skip_lines(raw.data, raw.size, old.lines);
  append_text(&file, raw.data + body, raw.size - body);
  if (!replace_file(test_path, file.data, file.size)) {
    printf("Error: '%s' can't be written!\n", test_path);
    fail_test();
  }

  if (old.dropped.size)
    fprintf(stderr, "%s: Dropped tokens that changed nothing: %s\n", test_path,
            old.dropped.data);
  // pralo-suite --update, and so pralo_add_tests' update target, shows this line as the update.
  printf("%s: updated (%ld bytes on %ld lines)\n", test_path, header.bytes, header.lines);
  // The image buffers are the run's and live on; these texts are not.
  for (char *data : {text.data, raw.data, old.kept.data, old.dropped.data, kept_line.data,
                     header.text.data, file.data})
    free(data);
  return EXIT_PASS;
}
