// The account service's pages: the login top page (the _STORED_ token, the
// restart demand) and the login answer (launch parameters or a refusal),
// through Login itself with every request answered by the input.
#include <cstring>

#include "auth/auth.h"
#include "auth/patterns.h"
#include "fuzz/fuzz.h"

namespace fuzz {
namespace {

// The input under test, shared between One, which sets it before Login runs, and PageClient, which
// reads it at each request. It is a view that owns nothing, so it holds good just for the call to
// One that set it.
std::string_view page;

class PageBody final : public net::Body {
 public:
  explicit PageBody(std::string_view text) : rest_(text) {}
  // Hands out the page in chunks no larger than the caller's buffer and drops them from the front
  // of rest_. Once rest_ is empty the count is 0, which is how the end of the body is told.
  base::Result<size_t> Read(std::span<char> buffer) override {
    const size_t n = std::min(buffer.size(), rest_.size());
    std::memcpy(buffer.data(), rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
};

class PageClient final : public net::Client {
 public:
  // Both steps of a login get this same page with status 200, which is why the seeds put the token
  // line and the launch answer in one text.
  base::Result<net::Response> Do(const net::Request&) override {
    net::Response r;
    r.status = 200;
    r.body = std::make_unique<PageBody>(page);
    return r;
  }
};

// Built on the first call and reused for later inputs. That works because the client looks at page
// inside Do; a page captured here would stay the first input for the whole run.
auth::Service& service() {
  static auth::Service s(auth::Endpoints{.account = "https://account.fuzz.invalid"},
                         [](net::ClientOptions) -> std::unique_ptr<net::Client> { return std::make_unique<PageClient>(); });
  return s;
}

// No match is fine. A match is compared by address, not by content, so it has to be a view into
// the page itself: an equal text copied elsewhere would fail.
void CheckGroup(std::optional<std::string_view> group, std::string_view in) {
  if (!group) return;
  Check(group->data() >= in.data() && group->data() + group->size() <= in.data() + in.size(), "a group outside the page");
  Check(group->find('\n') == std::string_view::npos, "a group across a line break");
}

}  // namespace

std::vector<std::string> Seeds() {
  const std::string token = "\t<input type=\"hidden\" name=\"_STORED_\" value=\"aGVsbG8+d29ybGQ=&amp;tok\">\n";
  const std::string ok =
      "window.external.user(\"login=auth,ok,sid,SESS0123456789,terms,1,region,2,etmadd,0,playable,1,ps3pkg,0,maxex,4,"
      "product,1\");\n";
  return {token + ok,
          token + "<script>window.external.user(\"login=auth,ng,err,ID or password is incorrect\");</script>",
          token + "window.external.user(\"login=auth,ok,sid,S,terms,0,region,3,a,0,playable,0,b,0,maxex,x\");",
          token + "window.external.user(\"login=auth,ok,a,b,c\");",
          "window.external.user(\"restartup\");" + token,
          "<html><body>maintenance</body></html>"};
}

void One(std::string_view data) {
  page = data;
  CheckGroup(auth::matchStored(data), data);
  CheckGroup(auth::matchLaunchParams(data), data);
  CheckGroup(auth::matchErrorMessage(data), data);
  auto result = auth::Login(service(), "user", "pass word&", "", 1);
  // A refused login is an acceptable outcome for arbitrary bytes. On success the region must be 1
  // or 2, so the seed with region,3 may not come back as a success reporting 3.
  if (result) {
    Check(result->Region == 1 || result->Region == 2, "a region other than 1 or 2");
    Check(data.find(result->SessionId) != std::string_view::npos, "a session identifier not on the page");
  }
}

}  // namespace fuzz
