// The background half of a login. For now the attempt itself is empty: the
// task only runs the finishing step that every way out of a login shares.
#include <thread>

#include "app/app.h"

namespace kestrune {

void runLoginTask(app& a, LoginRequest request) {
  std::thread([&a, request = std::move(request)] {
    (void)request;
    a.busy.store(false);
    a.requestReenableLogin();
  }).detach();
}

}  // namespace kestrune
