#include "workbench/engine/run_outcome.h"

#include <algorithm>
#include <cctype>

namespace korvane::wb {

std::string completion_message(const std::string& run_name, const Run_Outcome& outcome) {
    if (outcome.skipped.empty()) return run_name + " completed!";
    const std::size_t total = std::max(outcome.total, outcome.skipped.size());
    std::string text = run_name + " completed: " + std::to_string(total - outcome.skipped.size()) + " of " +
                       std::to_string(total) + " samples processed. Skipped: ";
    for (std::size_t i = 0; i < outcome.skipped.size(); ++i) {
        if (i > 0) text += "; ";
        text += outcome.skipped[i].file + " (" + outcome.skipped[i].reason + ")";
    }
    return text;
}

bool note_skipped_summary(const std::string& line, Run_Outcome& outcome) {
    std::vector<Skipped_Sample> skipped;
    std::size_t total = 0;
    if (!parse_skipped_summary(line, skipped, total)) return false;
    outcome.total = std::max(outcome.total, total);
    for (Skipped_Sample& s : skipped) {
        const bool known = std::any_of(outcome.skipped.begin(), outcome.skipped.end(), [&](const Skipped_Sample& k) {
            return k.file == s.file && k.reason == s.reason;
        });
        if (!known) outcome.skipped.push_back(std::move(s));
    }
    return true;
}

namespace {

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The pipeline's error line without its program name and its "error in process <n>: " or
// "error: ": the rest names the file and the problem.
std::string pipeline_error_text(std::string line) {
    line.erase(0, std::string("KORVANE_Pipeline: ").size());
    if (starts_with(line, "error in process ")) {
        const std::size_t colon = line.find(": ");
        if (colon != std::string::npos) return line.substr(colon + 2);
    }
    if (starts_with(line, "error: ")) return line.substr(7);
    return line;
}

bool is_blank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); });
}

// A rule of dashes frames each of the launcher's texts.
bool is_rule(const std::string& line) {
    return line.find('-') != std::string::npos &&
           std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) || c == '-'; });
}

// The line without blanks at its ends and with each run of blanks inside it one blank: the
// launcher lines up its "Exit code:    3" for a terminal, not for a message.
std::string collapse_blanks(const std::string& line) {
    std::string out;
    for (unsigned char c : line) {
        if (!std::isspace(c))
            out += static_cast<char>(c);
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string first_sentence(const std::string& paragraph) {
    const std::size_t end = paragraph.find(". ");
    return end == std::string::npos ? paragraph : paragraph.substr(0, end + 1);
}

// One paragraph is enough to say what went wrong; more would not fit a message box.
constexpr std::size_t kLongest = 300;
// A launcher that goes on and on is read no further: what ended the run comes first.
constexpr std::size_t kMostBlocks = 16, kMostParagraphs = 16, kLongestParagraph = 2000;

std::string at_most_longest(const std::string& text) {
    return text.size() > kLongest ? text.substr(0, kLongest) + "..." : text;
}

// How the launcher says which process ended and how (Open MPI 4.1, checked with a rank killed by
// SIGKILL, one raising SIGSEGV, one calling exit(3), one calling MPI_Abort and one leaving without
// MPI_Finalize). chosen: an end the pipeline takes itself after saying why (its exit code, its
// MPI_Abort). The account is the first sentence of the paragraph that names the process, or for
// the exit code, that paragraph up to the one that gives the code ("The first process to do so
// was:" / "Process name: [[18559,1],0] Exit code: 3").
struct Account_Shape {
    const char* marker;
    bool chosen;
    bool through_exit_code;
};
constexpr Account_Shape kAccountShapes[] = {
    {"noticed that process rank ", false, false},
    {"has exited due to process rank ", false, false},
    {"exited with non-zero status", true, true},
    {"MPI_ABORT was invoked on rank ", true, false},
};

// The account of a process's end in paragraphs, if they hold one; chosen as in Account_Shape.
std::string process_end_account(const std::vector<std::string>& paragraphs, bool& chosen) {
    for (const Account_Shape& shape : kAccountShapes) {
        for (std::size_t p = 0; p < paragraphs.size(); ++p) {
            if (paragraphs[p].find(shape.marker) == std::string::npos) continue;
            chosen = shape.chosen;
            if (!shape.through_exit_code) return at_most_longest(first_sentence(paragraphs[p]));
            std::string account = paragraphs[p];
            for (std::size_t q = p + 1; q < paragraphs.size() && q <= p + 2; ++q) {
                account += ' ' + paragraphs[q];
                if (paragraphs[q].find("Exit code:") != std::string::npos) break;
            }
            return at_most_longest(account);
        }
    }
    return {};
}

// Adds part to text as a sentence of its own.
void add_sentence(std::string& text, const std::string& part) {
    if (part.empty()) return;
    if (!text.empty()) text += text.back() == '.' || text.back() == '!' || text.back() == '?' ? " " : ". ";
    text += part;
}

}  // namespace

void Failure_Reader::add(const std::string& line) {
    if (starts_with(line, "KORVANE_Pipeline: ")) {
        if (pipeline_.empty()) pipeline_ = pipeline_error_text(line);
        return;
    }
    if (line.find(" skipped") != std::string::npos) return;
    if (is_rule(line)) {
        end_block();
        open_.framed = true;
        return;
    }
    if (is_blank(line)) {
        end_paragraph();
        return;
    }
    if (blocks_.size() >= kMostBlocks || paragraph_.size() > kLongestParagraph) return;
    if (!paragraph_.empty()) paragraph_ += ' ';
    paragraph_ += collapse_blanks(line);
}

void Failure_Reader::end_paragraph() {
    if (!paragraph_.empty() && open_.paragraphs.size() < kMostParagraphs) open_.paragraphs.push_back(paragraph_);
    paragraph_.clear();
}

void Failure_Reader::end_block() {
    end_paragraph();
    if (!open_.paragraphs.empty() && blocks_.size() < kMostBlocks) blocks_.push_back(std::move(open_));
    open_ = Block{};
}

std::string Failure_Reader::text() const {
    // 1. Every block read, the one still open too.
    std::vector<Block> blocks = blocks_;
    Block open = open_;
    if (!paragraph_.empty()) open.paragraphs.push_back(paragraph_);
    if (!open.paragraphs.empty()) blocks.push_back(std::move(open));

    // 2. The account of the process that ended: after the pipeline's own error, only an end it did
    //    not choose.
    std::string account;
    std::size_t account_block = blocks.size();
    for (std::size_t b = 0; b < blocks.size() && account.empty(); ++b) {
        bool chosen = false;
        std::string found = process_end_account(blocks[b].paragraphs, chosen);
        if (found.empty() || (chosen && !pipeline_.empty())) continue;
        account = std::move(found);
        account_block = b;
    }

    // 3. Without the pipeline's error, the launcher's first other paragraph, one between rules
    //    when it wrote any.
    std::string launcher;
    if (pipeline_.empty()) {
        const bool any_framed =
            std::any_of(blocks.begin(), blocks.end(), [](const Block& block) { return block.framed; });
        for (std::size_t b = 0; b < blocks.size() && launcher.empty(); ++b)
            if (b != account_block && blocks[b].framed == any_framed)
                launcher = at_most_longest(blocks[b].paragraphs.front());
    }

    std::string text = pipeline_;
    add_sentence(text, account);
    add_sentence(text, launcher);
    return text;
}

}  // namespace korvane::wb
