/*
 * Turns the help page's Markdown documents into HTML for Qt, and builds the daily-training table
 * from a list held in the code. For a document, localized_doc_path picks the file,
 * read_help_document loads and checks its text, and help_document_html takes that text through
 * link rewriting, line dropping, conversion and heading decoration. The daily-training table is
 * written as Markdown first and goes through the same converter. The HTML comes out in light
 * colours; dark_variant recolours it afterwards by searching for exact pieces of style text, so
 * those pieces must stay the same where they are written and where they are sought.
 */
#include "app/common/help_documents.h"
#include "platform/outside_file.h"

#include <array>
#include <fstream>
#include <sstream>

#include "app/common/markdown_html.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// The search goes on behind the inserted text, so a replacement that itself contains `from` is not
// replaced again. An empty `from` would match at every position and the loop would not end.
void replace_each(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // `extra` is the number of continuation bytes the lead byte announces and `cp` gathers the
        // payload bits. For E9 A6 96 the lead gives 0x09, the next byte 0x266 and the last one
        // 0x9996, which is U+9996.
        int extra = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead (0x80 to 0xBF) and the bytes 0xF8 to 0xFF end up
            // here.
            return false;
        }
        // i + extra is the index of the sequence's last byte; a sequence cut off by the end of the
        // text is refused before any byte behind the end is read.
        if (i + extra >= text.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs each length, indexed by `extra`; entry 0 only fills
        // the place, as ASCII has been handled above. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Yes and No appear as marks in the table, Removed as a word in the table's language.
enum class Support { Yes, No, Removed };

struct DailyTask {
    const char* zh;
    const char* ja;
    const char* ko;
    const char* en;
    int points;
    Support support;
};

// Rows appear in the table in this order. The array's size must follow the number of rows: more
// rows than 30 do not compile, while fewer leave entries with null names that
// daily_training_markdown would add to a string. A "|" in a name would split its table cell.
const std::array<DailyTask, 30> kDailyTasks{{
    {"登录游戏", "ゲームにログイン", "게임 로그인", "Log in to game", 100, Support::Yes},
    {"派遣委托或收取1次委托奖励", "委託を1回実行または報酬を1回受け取る", "의뢰 1회 수행", "Dispatch 1 assignment", 100,
     Support::Yes},
    {"累计消耗120点开拓力", "開拓力を累計120消費", "개척력 120pt 누적 소모", "Consume 120 Trailblaze Power", 200,
     Support::Yes},
    {"累计消灭20个敌人", "敵を累計20体倒す", "적 20기 누적 처치", "Defeat 20 enemies", 100, Support::Yes},
    {"使用支援角色并获得战斗胜利1次", "サポートキャラを使用して戦闘に1回勝利", "지원 캐릭터 포함 전투 1회 승리",
     "Win 1 battle with support character", 200, Support::Yes},
    {"使用1次「万能合成机」", "「万能合成機」を1回使用", "'만능 합성기' 1회 사용", "Use Omni-Synthesizer 1 time", 100,
     Support::Yes},
    {"将任意遗器等级提升1次", "任意の遺物を1回強化", "임의 유물 레벨 1회 강화", "Level up any Relic 1 time", 100,
     Support::No},
    {"完成1次「差分宇宙」或「货币战争」", "「差分宇宙」または「貨幣戦争」を1回完了",
     "'차분 우주' 또는 '화폐 전쟁' 1회 완료", "Complete Divergent Universe or Currency Wars", 500, Support::Yes},
    {"完成1个日常任务", "デイリー任務を1個完了", "일일 퀘스트 1개 완료", "Complete 1 Daily Quest", 200,
     Support::Removed},
    {"拍照1次", "写真を1回撮る", "사진 1회 촬영", "Take 1 Photo", 100, Support::Removed},
    {"完成1次「拟造花萼（金）」", "「疑似花萼（金）」を1回完了", "'고치(금)' 1회 완료",
     "Complete Calyx (Golden) 1 time", 100, Support::Removed},
    {"完成1次「拟造花萼（赤）」", "「疑似花萼（赤）」を1回完了", "'고치(적)' 1회 완료",
     "Complete Calyx (Crimson) 1 time", 100, Support::Removed},
    {"完成1次「凝滞虚影」", "「凝滞虚影」を1回完了", "'응결 허영' 1회 완료", "Complete Stagnant Shadow 1 time", 100,
     Support::Removed},
    {"完成1次「侵蚀隧洞」", "「侵蝕トンネル」を1回完了", "'침식된 터널' 1회 완료",
     "Complete Cavern of Corrosion 1 time", 100, Support::Removed},
    {"完成1次「历战余响」", "「歴戦余韻」を1回完了", "'전쟁의 여운' 1회 완료", "Complete Echo of War 1 time", 200,
     Support::Removed},
    {"完成1次「忘却之庭」", "「忘却の庭」を1回完了", "'망각의 정원' 1회 완료", "Complete Forgotten Hall 1 time", 200,
     Support::Removed},
    {"通关「模拟宇宙」（任意世界）的1个区域", "「模擬宇宙」（任意世界）の1エリアをクリア",
     "'시뮬레이션 우주'(임의 세계) 1개 구역 클리어", "Clear 1 area in Simulated Universe", 200, Support::Removed},
    {"完成1次「模拟宇宙」", "「模擬宇宙」を1回完了", "'시뮬레이션 우주' 1회 완료", "Complete Simulated Universe 1 time",
     500, Support::Removed},
    {"累计触发弱点击破效果5次", "弱点撃破効果を累計5回発動", "약점 격파 효과 5회 누적 발동",
     "Trigger Weakness Break 5 times", 100, Support::Removed},
    {"单场战斗中，触发3种不同属性的弱点击破", "1回の戦闘で3種類の属性弱点撃破を発動",
     "한 전투에서 3가지 속성 약점 격파 발동", "Trigger 3 different Weakness Breaks", 100, Support::Removed},
    {"累计施放2次秘技", "秘技を累計2回使用", "비술 2회 누적 사용", "Use Technique 2 times", 100, Support::Removed},
    {"利用弱点进入战斗并获胜3次", "弱点で戦闘に入り3回勝利", "약점 이용 전투 진입 후 3회 승리",
     "Enter battle with Weakness & win 3 times", 100, Support::Removed},
    {"累计击碎3个可破坏物", "破壊可能オブジェクトを累計3個破壊", "파괴 가능 물체 3개 누적 파괴",
     "Destroy 3 destructible objects", 200, Support::Removed},
    {"施放终结技造成制胜一击1次", "必殺技でとどめを1回刺す", "필살기로 결정타 1회 가하기",
     "Deal finishing blow with Ultimate 1 time", 200, Support::Removed},
    {"将任意角色等级提升1次", "任意のキャラを1回レベルアップ", "임의 캐릭터 레벨 1회 상승",
     "Level up any Character 1 time", 100, Support::Removed},
    {"将任意光锥等级提升1次", "任意の光円錐を1回レベルアップ", "임의 광추 레벨 1회 상승",
     "Level up any Light Cone 1 time", 100, Support::Removed},
    {"分解任意1件遗器", "任意の遺物を1個分解", "임의 유물 1개 분해", "Salvage any Relic 1 time", 100, Support::Removed},
    {"合成1次消耗品", "消耗品を1回合成", "소모품 1회 합성", "Synthesize Consumable 1 time", 100, Support::Removed},
    {"合成1次材料", "素材を1回合成", "재료 1회 합성", "Synthesize Material 1 time", 100, Support::Removed},
    {"使用1件消耗品", "消耗品を1個使用", "소모품 1개 사용", "Use Consumable 1 time", 100, Support::Removed},
}};

struct TableLanguage {
    const char* task;
    const char* points;
    const char* support;
    const char* removed;
    // Pointer to the DailyTask member that holds the task names in this language, so the row loop
    // needs no language switch.
    const char* DailyTask::*name;
};

// The tables are static, so the returned reference stays valid after the call.
const TableLanguage& table_language(const std::string& ui_language) {
    static const TableLanguage zh{"任务描述", "活跃度", "支持情况", "已移除", &DailyTask::zh};
    static const TableLanguage ja{"タスク内容", "活躍度", "対応状況", "削除済み", &DailyTask::ja};
    static const TableLanguage ko{"작업 설명", "활성도", "지원 상태", "삭제됨", &DailyTask::ko};
    static const TableLanguage en{"Task Description", "Activity", "Support", "Removed", &DailyTask::en};
    if (ui_language == "ja_JP") return ja;
    if (ui_language == "ko_KR") return ko;
    if (ui_language == "en_US") return en;
    return zh;
}

}  // namespace

const char* const kHelpLinkStyle = "<style>a {color: #f18cb9; font-weight: bold;}</style>";
// dark_variant looks for the text "border: 1px solid black;" exactly as it is written here; a
// change to the border must be made there too, or the dark theme keeps dark borders.
const char* const kHelpTableStyle =
    "<style>table {border-collapse: collapse; width: 100%;} "
    "th, td {border: 1px solid black; padding: 1px 30px 1px 30px; text-align: left; font-size: 15px;}</style>";

const char* help_document_base(HelpDocument doc) {
    switch (doc) {
        case HelpDocument::Tutorial:
            return "Tutorial";
        case HelpDocument::Workflow:
            return "Workflow";
        case HelpDocument::Faq:
            return "FAQ";
        case HelpDocument::Changelog:
            return "Changelog";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn about a new document without a case.
    return "";
}

fs::path localized_doc_path(const std::string& base, const std::string& ui_language, const fs::path& docs_dir) {
    const char* suffix = ui_language == "ja_JP"   ? "ja"
                         : ui_language == "ko_KR" ? "ko"
                         : ui_language == "en_US" ? "en"
                                                  : nullptr;
    if (suffix) {
        const fs::path localized = docs_dir / (base + "_" + suffix + ".md");
        // The overload with an error code does not throw: a path that cannot be examined counts as
        // absent and the Chinese document is used.
        std::error_code ec;
        if (fs::is_regular_file(localized, ec)) return localized;
    }
    return docs_dir / (base + ".md");
}

std::optional<std::string> read_help_document(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::optional<std::string> text;
    try {
        text = platform::try_read_regular_file(path, platform::kMaxTextFileBytes);
    } catch (const platform::FileRefused&) {
        // Only a refused file is turned into "no value" here; another kind of exception goes on to
        // the caller.
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    std::string s = std::move(*text);
    if (!is_utf8(s)) return std::nullopt;
    // A byte order mark is valid UTF-8 and so passes the check above. Left in place, it would
    // stand before a "#" at the start of the first line and keep that line from being a heading.
    if (s.rfind("\xEF\xBB\xBF", 0) == 0) s.erase(0, 3);
    return s;
}

// Trailing slashes of the site are cut first, so it may be given with or without them.
// "/assets/docs/Docker.md" becomes the site followed by "/#/assets/docs/Docker", without the
// extension.
std::string rewrite_tutorial_links(std::string markdown, std::string_view docs_site) {
    std::string site(docs_site);
    while (!site.empty() && site.back() == '/') site.pop_back();
    for (const char* name : {"Background", "Docker", "Workflow"})
        replace_each(markdown, std::string("/assets/docs/") + name + ".md", site + "/#/assets/docs/" + name);
    return markdown;
}

std::string drop_first_lines(std::string_view text, int count) {
    std::string s(text);
    // The pairs must go first: if single carriage returns were converted before them, each CR LF
    // would become two line feeds and the line count would be wrong. "a\r\nb\rc" with a count of 1
    // gives "b\nc".
    replace_each(s, "\r\n", "\n");
    for (char& c : s)
        if (c == '\r') c = '\n';
    std::size_t at = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t nl = s.find('\n', at);
        // The text has no more than `count` lines and no break after the last one, so nothing is
        // left.
        if (nl == std::string::npos) return {};
        at = nl + 1;
    }
    return s.substr(at);
}

namespace {

// The rule under a heading. Qt draws a plain <hr> in the palette's dark colour, which the page's
// style sheet makes invisible (the rule then only leaves a gap): its colour is given here.
constexpr std::string_view kRuleColourLight = "background-color: #d0d0d0;";
// Takes the light colour's place in dark_variant; the light text must not occur in the HTML for
// another purpose, as every occurrence is swapped.
constexpr std::string_view kRuleColourDark = "background-color: #4d4d4d;";

}  // namespace

// Copies the HTML to `out` in one pass and adds to it at matching tags. With level 2, two headings
// A and B become A, rule, text, "<br>", B, rule: the break before A is taken out at the end, so
// the page does not start with a gap.
std::string decorate_headings(std::string html, int level) {
    const std::string open = "<h" + std::to_string(level);
    const std::string close = "</h" + std::to_string(level) + ">";
    std::string out;
    out.reserve(html.size() + 64);
    for (std::size_t i = 0; i < html.size();) {
        // The character after the tag name must be ">" or a space, so a longer name that merely
        // starts the same does not match. The length test comes before that character is read.
        if (html.compare(i, open.size(), open) == 0 && i + open.size() < html.size() &&
            (html[i + open.size()] == '>' || html[i + open.size()] == ' ')) {
            out += "<br>";
            out += open;
            i += open.size();
        } else if (html.compare(i, close.size(), close) == 0) {
            out += close;
            out += "<hr style=\"";
            out += kRuleColourLight;
            out += "\">";
            i += close.size();
        } else {
            // Everything else is copied byte by byte, which leaves UTF-8 sequences and headings of
            // other levels unchanged.
            out += html[i++];
        }
    }
    if (const auto first = out.find("<br>"); first != std::string::npos) out.erase(first, 4);
    return out;
}

// Works on finished HTML by plain text search; HTML without these two pieces comes back unchanged.
std::string dark_variant(std::string html) {
    replace_each(html, "border: 1px solid black;", "border: 1px solid white;");
    replace_each(html, std::string(kRuleColourLight), std::string(kRuleColourDark));
    return html;
}

std::string help_document_html(HelpDocument doc, std::string_view markdown, std::string_view docs_site) {
    std::string text(markdown);
    // These defaults are what the workflow guide uses: nothing dropped, headings of level 2
    // decorated. The cases below change only what differs.
    int drop = 0, level = 2;
    bool tables = false;
    const char* style = kHelpLinkStyle;
    switch (doc) {
        case HelpDocument::Tutorial:
            text = rewrite_tutorial_links(std::move(text), docs_site);
            drop = 1;
            tables = true;
            break;
        case HelpDocument::Workflow:
            tables = true;
            break;
        case HelpDocument::Faq:
            drop = 2;
            level = 3;
            break;
        case HelpDocument::Changelog:
            drop = 1;
            break;
    }
    std::string styles = style;
    if (tables) styles += kHelpTableStyle;
    // Lines are dropped while the text is still Markdown, because the counts refer to source
    // lines; headings are decorated after the conversion, because the search is for HTML tags.
    return styles + decorate_headings(markdown_to_html(drop_first_lines(text, drop), tables), level) + "<br>";
}

std::string daily_training_markdown(const std::string& ui_language) {
    const TableLanguage& lang = table_language(ui_language);
    // The row of dashes is what makes the lines a table in Markdown; its three columns must match
    // the header's.
    std::string md = std::string("| ") + lang.task + " | " + lang.points + " | " + lang.support + " |\n|---|---|---|\n";
    for (const DailyTask& task : kDailyTasks) {
        const char* support = task.support == Support::Yes ? "✅" : task.support == Support::No ? "❌" : lang.removed;
        // `task.*lang.name` reads the name in the chosen language. The first English row becomes
        // "| Log in to game | +100 | ✅ |".
        md += std::string("| ") + task.*lang.name + " | +" + std::to_string(task.points) + " | " + support + " |\n";
    }
    return md;
}

std::string daily_training_html(const std::string& ui_language) {
    // Tables must be switched on here, or the rows would come out as a paragraph full of "|"
    // characters.
    return std::string(kHelpTableStyle) + markdown_to_html(daily_training_markdown(ui_language), true);
}

}  // namespace kv
