#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The help page's tabs that come from Markdown documents under assets/docs.
enum class HelpDocument { Tutorial, Workflow, Faq, Changelog };

// "Tutorial", "Workflow", "FAQ" or "Changelog".
const char* help_document_base(HelpDocument doc);

// "./assets/docs/{base}_{en|ja|ko}.md" for the English, Japanese and Korean UI when that file
// exists, else "./assets/docs/{base}.md" (the Chinese document, whether it exists or not).
std::filesystem::path localized_doc_path(const std::string& base, const std::string& ui_language,
                                         const std::filesystem::path& docs_dir = "./assets/docs");

// The document's text, or no value when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_help_document(const std::filesystem::path& path);

// The tutorial's links to three local documents point at the online documentation site.
std::string rewrite_tutorial_links(std::string markdown, std::string_view docs_site);

// Every line break (CR LF, CR, LF) as one line feed, and the first `count` lines dropped.
std::string drop_first_lines(std::string_view text, int count);

// "<br>" before every opening tag of heading `level`, a rule ("<hr>" with its colour, as Qt draws
// none in the page's style otherwise) after every closing one, then the
// first "<br>" of the whole HTML removed.
std::string decorate_headings(std::string html, int level);

// The style blocks of the tabs.
extern const char* const kHelpLinkStyle;
extern const char* const kHelpTableStyle;

// The table style's borders turned white for the dark theme.
std::string dark_variant(std::string html);

// A document tab's finished HTML (light theme): link rewrite (tutorial), dropped lines,
// conversion (tables for the tutorial and the workflow guide), decorated headings, style block
// and a trailing "<br>".
std::string help_document_html(HelpDocument doc, std::string_view markdown, std::string_view docs_site);

// The daily-training table in Markdown in the language of `ui_language` (Chinese for anything
// but ja_JP, ko_KR and en_US), and its finished HTML with the table style.
std::string daily_training_markdown(const std::string& ui_language);
std::string daily_training_html(const std::string& ui_language);

}  // namespace kv
