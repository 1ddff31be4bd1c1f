// Built only by the format_compile_* tests, once for each case: the "fits"
// case must build, every other one must fail to, naming its fault.
#include <string>

#include "base/format.h"
#include "logx/logx.h"

namespace {

// Nothing calls this: the verdict falls while it is compiled, so the arguments' values are of no
// account, only their types and number.
[[maybe_unused]] void call() {
  const base::Error err("boom");
  const std::string text = "t";
  [[maybe_unused]] const std::string_view view = "v";
#if defined(FORMAT_CASE_fits)
  (void)base::Sprintf("%s %q %v %x %X %.3s %-4s", text, view, err, text, "ab", err, "abcdef");
  (void)base::Sprintf("%d %5d %x %08x %v %t %v %v %*d %%", -1, 2u, int64_t{3}, uint8_t{4}, 5L, true, false, 1.5, 3, 6);
  (void)base::Sprintf("no directive");
  (void)base::Errorf("ctx %s: %w", view, err);
  (void)base::Errorf("plain %v and %q", err, err);
  logx::Log("[t]", "login start: user=%q region=%d", text, 1);
  // "%%" takes no argument, so the count of 0 matches the empty argument list.
  logx::Log("[t]", "100%% done");
#elif defined(FORMAT_CASE_too_few)
  (void)base::Sprintf("%s and %d", "one");
#elif defined(FORMAT_CASE_left_over)
  (void)base::Errorf("x=%d", 1, "two");
#elif defined(FORMAT_CASE_d_with_text)
  (void)base::Sprintf("%d", text);
#elif defined(FORMAT_CASE_w_with_text)
  (void)base::Errorf("ctx: %w", text);
#elif defined(FORMAT_CASE_w_outside_errorf)
  (void)base::Sprintf("ctx: %w", err);
#elif defined(FORMAT_CASE_s_with_int)
  // One directive and one argument agree in number, so only the check of kinds can refuse this.
  logx::Log("[t]", "n=%s", 5);
#elif defined(FORMAT_CASE_t_with_int)
  (void)base::Sprintf("%t", 1);
#elif defined(FORMAT_CASE_unknown_verb)
  (void)base::Sprintf("%f", 1.5);
#elif defined(FORMAT_CASE_star_with_text)
  (void)base::Sprintf("%*d", "4", 7);
#elif defined(FORMAT_CASE_no_verb)
  (void)base::Errorf("100%");
#elif defined(FORMAT_CASE_log_too_few)
  // Two directives are counted against one argument.
  logx::Log("[t]", "a=%d b=%d", 1);
#elif defined(FORMAT_CASE_log_star)
  // countVerbs passes over "*" as a modifier and finds 1 directive here, against 2 arguments, so
  // Format refuses it.
  logx::Log("[t]", "[%*d]", 4, 7);
#elif defined(FORMAT_CASE_run_time_format)
  (void)base::Sprintf(text);
#else
#error "no FORMAT_CASE_ given"
#endif
}

}  // namespace
