#pragma once

#include <string_view>

namespace quill::relay {

/// The product site's start page and privacy page (Russian HTML, compiled in from relay/site/).
extern const std::string_view siteIndexPage;
extern const std::string_view sitePrivacyPage;

} // namespace quill::relay
