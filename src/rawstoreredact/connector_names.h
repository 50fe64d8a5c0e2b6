// The connector names whose raw table names ("<connector>_<table>") must not
// reach a developer. Kept in one place; order matters only for reading.
//
//   for (std::string_view name : kConnectorNames) ...
#ifndef KORVEL_RAWSTOREREDACT_CONNECTOR_NAMES_H_
#define KORVEL_RAWSTOREREDACT_CONNECTOR_NAMES_H_

#include <array>
#include <string_view>

namespace korvel::rawstoreredact {

// The platform's own connectors (the rest are third-party services).
inline constexpr std::string_view kOwnRecordsConnector = "orlithrecords";
inline constexpr std::string_view kOwnMailConnector = "orlithmail";

// Lower-case names made of letters and digits only (they go into a pattern).
inline constexpr std::array<std::string_view, 41> kConnectorNames = {
    "github",     "slack",      "osv",        "vercel",    "railway",   "notion",
    "linear",     "jira",       "hubspot",    "salesforce", "stripe",   "asana",
    "gitlab",     "bitbucket",  "datadog",    "pagerduty", "intercom",  "zendesk",
    "sentry",     "circleci",   "cloudflare", "aws",       "gcp",       "azure",
    "kubernetes", "atlassian",  "airtable",   "figma",     "confluence", kOwnRecordsConnector,
    "fhir",       "gmail",      "gcal",       "gws",       kOwnMailConnector, "email",
    "m365",       "sharepoint", "onedrive",   "teams",     "telegram",
};

}  // namespace korvel::rawstoreredact

#endif  // KORVEL_RAWSTOREREDACT_CONNECTOR_NAMES_H_
