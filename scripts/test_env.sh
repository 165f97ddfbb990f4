# Sourced by the scripts that run the engine headless: no display, no sound
# card, and the sanitizers' settings. $repo is the repository's root.

export QT_QPA_PLATFORM=offscreen
export SDL_AUDIODRIVER=dummy
# Qt wants a private run-time directory; give it one when the session has none.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  XDG_RUNTIME_DIR="$(mktemp -d "${TMPDIR:-/tmp}/quillon-runtime.XXXXXX")"
  chmod 700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

# For sanitizer builds (exported before building too: test discovery runs
# the test binary).
# intercept_tls_get_addr=0: the leak checker of clang 14's runtime misreads
# glibc's dynamic TLS blocks now and then and its tracer dies with SIGSEGV at
# exit ("Tracer caught signal 11"), failing a test that passed; without the
# interception it leaves those blocks out of its scan (google/sanitizers
# issues 1322 and 1267).
export_sanitizer_options() {
  export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:detect_odr_violation=1:abort_on_error=0:halt_on_error=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$repo/tests/lsan.supp:print_suppressions=1"
}

# For ThreadSanitizer builds. A report ends the process with status 66 when
# it exits, which fails the test; tests/tsan.supp lists the reports that lie
# wholly inside the libraries.
export_tsan_options() {
  export TSAN_OPTIONS="suppressions=$repo/tests/tsan.supp:second_deadlock_stack=1:history_size=4:exitcode=66:print_suppressions=0"
}
