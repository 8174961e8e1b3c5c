// Reads JUnit reports as a CI would, with junit2json (xml2js below it,
// strict): for each file, the suites with their names, and every case
// with its classname, name and failure message. Prints one JSON object.
//
//     node read_reports.mjs REPORT.xml...
import { readFileSync } from "node:fs";
import { parse } from "junit2json";

const files = {};
for (const file of process.argv.slice(2)) {
  // Strings as written: no attribute made a number.
  const report = await parse(readFileSync(file, "utf8"), {});
  const suites = (report.testsuite || []).map((suite) => ({
    name: suite.name,
    tests: suite.tests,
    failures: suite.failures,
    cases: (suite.testcase || []).map((c) => ({
      classname: c.classname,
      name: c.name,
      failure: c.failure ? c.failure[0].message : null,
      type: c.failure ? c.failure[0].type : null,
      output: c["system-out"] ? c["system-out"].join("") : "",
    })),
  }));
  files[file] = { name: report.name, tests: report.tests, failures: report.failures, suites };
}
process.stdout.write(JSON.stringify(files, null, 1) + "\n");
