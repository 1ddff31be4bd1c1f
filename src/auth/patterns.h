// The three page patterns of the account service, matched by hand:
//   token      \t<\s*input .* name="_STORED_" value="(?P<stored>.*)">
//   success    window\.external\.user\("login=auth,ok,(?P<launchParams>.*)"\);
//   rejection  window\.external\.user\("login=auth,ng,err,(?P<errorMessage>.*)"\);
// with the usual leftmost-first, greedy semantics ("." stops at "\n"). A
// backtracking regex engine recurses per character on a long line; these
// matchers run in linear time on any page.
#pragma once

#include <optional>
#include <string_view>

namespace auth {

std::optional<std::string_view> matchStored(std::string_view page);
std::optional<std::string_view> matchLaunchParams(std::string_view page);
std::optional<std::string_view> matchErrorMessage(std::string_view page);

}  // namespace auth
