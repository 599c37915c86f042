// The AI-service host tables: AIDomains decides which hosts are redirected to the local proxy and
// inspected there; noPopupDomains names the chat front-ends whose own page already shows a block,
// so no desktop popup is raised for them. Built in, read-only, shared by all threads.
//
// Matching rule (both predicates): cut the input at its last ":", lower-case the rest and drop one
// trailing dot (net::NormalizeHost), then the first entry that equals it, or that it ends with
// after a ".", decides.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace corvane::capture {

// One provider's run of consecutive entries in AIDomains.
struct DomainGroup {
  std::string_view provider;
  size_t size;
};

// Hosts in table order; this is also the order of the auto-config file.
extern const std::array<std::string_view, 90> AIDomains;
// The provider groups of AIDomains, in order; their sizes add up to AIDomains.size().
extern const std::array<DomainGroup, 32> AIDomainGroups;
// Chat front-ends that show blocks in their own page; each is also an AIDomains entry.
extern const std::array<std::string_view, 3> noPopupDomains;

// True when host (with or without ":port") is an AI host.
bool IsAIDomain(std::string_view host);
// False for the chat front-ends of noPopupDomains (and hosts below them), true for every other
// host, AI host or not.
bool NeedsPopupAlert(std::string_view host);

}  // namespace corvane::capture
