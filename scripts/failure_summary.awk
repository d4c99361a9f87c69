# The failing tests of a ctest log (ctest --output-on-failure), each with its name, how it ended
# and the text of its failed assertions: GoogleTest's "file:line: Failure" messages with every
# line that belongs to them (the indented "Which is:" lines too), and sanitizer reports. A test
# that is no GoogleTest case (a script) has its whole output shown. Skipped tests and passing
# output are left out.
# Usage: awk -f failure_summary.awk build/test-logs/native.ctest.log

# A ctest status line: " 3/120 Test  #3: Suite.Name ......***Failed    0.05 sec".
function is_status(line) { return line ~ /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / }
# Lines after which a test's output is over: the next start or status, the final count.
function ends_output(line) {
  return is_status(line) || line ~ /^ +Start +[0-9]+: / || line ~ /^[0-9]+% tests passed/ ||
         line ~ /^The following tests FAILED:/
}
# GoogleTest's own lines: a failure message ends at the next of them.
function is_gtest_marker(line) {
  return line ~ /^\[ *[A-Z]+ *\]/ || line ~ /^\[[=-]+\]/ || line ~ /^(Running main|Note: Google Test)/ ||
         line ~ /^ *[0-9]+ FAILED TESTS?$/
}

function flush_failed(    i, line, in_failure, shown) {
  if (!failed) return
  print "  " name " (" outcome ")"
  if (!gtest) {  # a script, or a crash before GoogleTest said anything: its own words
    while (n > 0 && lines[n] ~ /^[ \t]*$/) n--
    for (i = 1; i <= n; i++) print "      " lines[i]
    return
  }
  in_failure = 0
  for (i = 1; i <= n; i++) {
    line = lines[i]
    if (line ~ /(: Failure|: error:)$/) in_failure = 1
    else if (is_gtest_marker(line)) in_failure = 0
    if (in_failure || line ~ /(ERROR|SUMMARY): [A-Za-z]*Sanitizer|runtime error:/) print "      " line
  }
}

{
  if (ends_output($0)) {
    flush_failed()
    failed = 0; n = 0; gtest = 0
    if (is_status($0) && $0 ~ /\*\*\*/ && $0 !~ /\*\*\*(Skipped|Not Run \(Disabled\))/) {
      failed = 1
      name = $0
      sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", name)
      sub(/ +(\.+ *)?(\*\*\*|Subprocess|Exit code).*$/, "", name)
      # What follows the name: "***Failed", "***Timeout", "***Exception: SegFault",
      # "Subprocess aborted***Exception:", then the time.
      outcome = substr($0, index($0, name) + length(name))
      sub(/^[ .]*/, "", outcome)
      sub(/ +[0-9.]+ sec$/, "", outcome)
      gsub(/\*\*\*/, " ", outcome)
      sub(/ Exception:$/, "", outcome)
      sub(/^ +/, "", outcome)
    }
    next
  }
  if (failed) {
    lines[++n] = $0
    if (is_gtest_marker($0)) gtest = 1
  }
}

END { flush_failed() }
