// The bridge's routing, which the client and the test transport both run:
// requests in, through a fake window that records what it was asked, and the
// one answer of each out. Also the readers of the dialogs' options.

#include "host/bridge.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace host = velmor::host;
using velmor::Json;

// A window that says what it was asked to do, in order, and answers the
// queries with fixed values that differ from one another.
class FakeWindow final : public host::BridgeHooks {
public:
    // Cleared by a test to play a page that is not the client's, which the router must turn away.
    bool client_page = true;
    std::vector<std::string> asked;  // "minimize", "event x {...}", "open", ...
    // The fake does not answer these itself. A test finishes a stored call through its responder,
    // which lets it look at the time between request and answer.
    std::vector<host::Call> calls;   // commands handed to the table
    // When false, invoke drops the call and returns false, which is how the table says that it has
    // no such command.
    bool knows_commands = true;
    bool throws = false;  // the queries throw, as a failing toolkit call might

    // Copies of the options each dialog was shown with. They stay empty until the dialog is asked
    // for, so a test can tell a dialog that was never shown from one shown with defaults.
    std::optional<host::OpenDialogOptions> open_options;
    std::optional<host::SaveDialogOptions> save_options;
    std::optional<host::MessageOptions> message_options;
    // What the user is taken to choose, set before the request is routed. An empty optional stands
    // for a dismissed dialog.
    std::optional<std::vector<std::string>> open_answer;
    std::optional<std::string> save_answer;
    std::optional<host::MessageAnswer> message_answer;

    std::string_view label() const override { return host::kMainLabel; }
    bool shows_client_page() const override { return client_page; }
    bool invoke(host::Call call) override {
        if (!knows_commands)
            return false;
        calls.push_back(std::move(call));
        return true;
    }
    void deliver_event(const std::string& event, const Json& payload) override {
        asked.push_back("event " + event + " " + payload.dump());
    }
    void deliver_event_to(std::string_view label, const std::string& event, const Json& payload) override {
        asked.push_back("event to " + std::string(label) + " " + event + " " + payload.dump());
    }
    // The answer is given before this returns, so a routed dialog request is already answered when
    // route comes back. The same holds for the other two dialogs.
    void open_dialog(const host::OpenDialogOptions& options,
                     std::function<void(std::optional<std::vector<std::string>>)> done) override {
        asked.push_back("open");
        open_options = options;
        done(open_answer);
    }
    void save_dialog(const host::SaveDialogOptions& options,
                     std::function<void(std::optional<std::string>)> done) override {
        asked.push_back("save");
        save_options = options;
        done(save_answer);
    }
    void message_dialog(const host::MessageOptions& options,
                        std::function<void(std::optional<host::MessageAnswer>)> done) override {
        asked.push_back("message");
        message_options = options;
        done(message_answer);
    }
    void minimize() override { asked.push_back("minimize"); }
    void toggle_maximize() override { asked.push_back("toggle maximize"); }
    void close() override { asked.push_back("close"); }
    void start_dragging() override { asked.push_back("start dragging"); }

    // This and the queries below first call check, so one switch makes any of them throw. Those
    // that return a single expression do it through the comma operator, which runs check and then
    // yields the value.
    bool flag(host::WindowFlag flag) const override {
        check();
        // Only these two are set, so that each query is seen to read its own.
        return flag == host::WindowFlag::Resizable || flag == host::WindowFlag::Minimizable;
    }
    host::Point position() const override { return check(), host::Point{11, 12}; }
    host::Extent size() const override { return check(), host::Extent{1024, 660}; }
    int scale_factor() const override { return check(), 2; }
    std::string title() const override { return check(), "<b>标题</b>"; }
    bool dark_theme() const override { return check(), true; }
    std::vector<host::Monitor> monitors() const override {
        check();
        // The second monitor has no name and lies partly above the first, so the answer is tested
        // with a missing name and a negative coordinate as well as the plain case.
        return {{"DELL U2720Q", {0, 0}, {1920, 1080}, 1}, {std::nullopt, {1920, -100}, {1280, 1024}, 2}};
    }
    host::Point cursor_position() const override { return check(), host::Point{-5, 7}; }
    std::vector<std::string> window_labels() const override {
        check();
        return {host::kSplashLabel, host::kMainLabel};
    }

private:
    void check() const {
        if (throws)
            throw std::runtime_error("the toolkit failed");
    }
};

// Every answer the router gave one request, each {"ok", "value"|"error"}.
struct Answers {
    std::vector<Json> all;
    // The sink holds a pointer to this object, so the object must outlive any responder made from
    // it. Answers are appended, not replaced, so a request answered twice leaves two entries and
    // fails a comparison with one.
    host::Responder::Sink sink() {
        // The key follows the outcome: sink(true, 5) records {"ok":true,"value":5}, and a refusal
        // records its text under "error".
        return [this](bool ok, Json value) { all.push_back({{"ok", ok}, {ok ? "value" : "error", value}}); };
    }
};

// Together with resolved below, builds the same shape the sink records, so that tests can compare
// whole answers.
Json refused(const std::string& message) { return {{"ok", false}, {"error", message}}; }
Json resolved(const Json& value) { return {{"ok", true}, {"value", value}}; }

// Routes one request text and returns its answers.
std::vector<Json> route(FakeWindow& window, const std::string& text) {
    // The sink points at this local, so route suits requests answered before it returns. A test
    // that finishes a stored command later keeps its own Answers instead.
    Answers answers;
    host::route_bridge_request(window, text, answers.sink());
    return answers.all;
}

// Gives balanced brackets, so 3 levels make "[[[]]]". The text is well-formed JSON at any depth,
// which means a refusal of it is about depth and not about syntax.
std::string deep_nesting(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

// Covers text that does not parse, values that are not objects, and fields that are missing or of
// the wrong type. A cmd that is present but not a string is refused even beside a complete emit,
// so a bad command never falls back to the operation. A label, when given, must be a string; null
// does not count as leaving it out.
TEST(BridgeRouter, RefusesWhatCannotBeReadAndAsksNothingOfTheWindow) {
    const std::string malformed = "malformed bridge message";
    const std::pair<std::string, std::string> cases[] = {
        {"", malformed},
        {"{not json", malformed},
        {R"("just a string")", malformed},
        {"[]", malformed},
        {"{}", malformed},
        {"{} {}", malformed},
        {R"({"cmd":5})", malformed},
        {R"({"cmd":null,"op":"emit","event":"x"})", malformed},
        {R"({"op":5})", malformed},
        {R"({"op":"emit"})", malformed},
        {R"({"op":"emit","event":7})", malformed},
        {R"({"op":"emitTo","event":"x"})", malformed},
        {R"({"op":"emitTo","event":"x","target":1})", malformed},
        {R"({"op":"emitTo","event":null,"target":"main"})", malformed},
        {R"({"op":"win.close","label":3})", malformed},
        {R"({"op":"win.size","label":null})", malformed},
        {R"({"cmd":"smoke_echo","args":)" + deep_nesting(200) + "}", malformed},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // A new window for each case, so that nothing recorded by one can hide or cause a failure
        // in the next.
        FakeWindow window;
        EXPECT_EQ(route(window, text), std::vector<Json>{refused(message)});
        EXPECT_EQ(window.asked, std::vector<std::string>{});
        EXPECT_TRUE(window.calls.empty());
    }

    // A request its transport could not read is refused the same way.
    FakeWindow window;
    Answers answers;
    // This entry takes a request that has already been parsed; the empty optional says that the
    // parsing failed.
    host::route_read_bridge_request(window, std::optional<Json>(), answers.sink());
    EXPECT_EQ(answers.all, std::vector<Json>{refused(malformed)});
}

// Operations are matched exactly, with case and spaces counting, and the refused name is echoed as
// sent. The label is judged before the operation: win.hide for the splash screen gets the wording
// with "on window", though win.hide is no allowed operation either. An empty label is still a
// label, so it is refused as another window.
TEST(BridgeRouter, RefusesOperationsNoPageMayAsk) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"op":"win.setTitle","title":"x"})", "operation win.setTitle is not allowed"},
        {R"({"op":"win.show"})", "operation win.show is not allowed"},
        {R"({"op":"win.setSize","width":1,"height":1})", "operation win.setSize is not allowed"},
        {R"({"op":"app.exit"})", "operation app.exit is not allowed"},
        {R"({"op":"script.dialog","answers":["/etc/passwd"]})", "operation script.dialog is not allowed"},
        {R"({"op":"Win.close"})", "operation Win.close is not allowed"},
        {R"({"op":" win.close"})", "operation  win.close is not allowed"},
        {R"({"op":""})", "operation  is not allowed"},
        // Another window than the sender's, whether the operation exists or not.
        {R"({"op":"win.close","label":"splashscreen"})", "operation win.close on window splashscreen is not allowed"},
        {R"({"op":"win.minimize","label":"Main"})", "operation win.minimize on window Main is not allowed"},
        {R"({"op":"win.hide","label":"splashscreen"})", "operation win.hide on window splashscreen is not allowed"},
        {R"({"op":"win.isMaximized","label":""})", "operation win.isMaximized on window  is not allowed"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        FakeWindow window;
        EXPECT_EQ(route(window, text), std::vector<Json>{refused(message)});
        EXPECT_EQ(window.asked, std::vector<std::string>{});
    }
}

// The page is judged before the request is read. Broken JSON and a forbidden operation therefore
// get this same refusal, and a foreign page learns nothing about which requests exist.
TEST(BridgeRouter, AnswersNoPageButTheClients) {
    for (const char* text : {R"({"cmd":"get_config","args":{}})", R"({"op":"win.close"})", R"({"op":"version"})",
                             R"({"op":"emit","event":"app-ready"})", "{not json", R"({"op":"win.show"})"}) {
        SCOPED_TRACE(text);
        FakeWindow window;
        window.client_page = false;
        EXPECT_EQ(route(window, text), std::vector<Json>{refused("the host answers only pages of the client")});
        EXPECT_EQ(window.asked, std::vector<std::string>{});
        EXPECT_TRUE(window.calls.empty());
    }
}

// The options are read in full before the window is asked for a dialog, so a bad one leaves asked
// empty. The reader's own text is passed on unchanged as the refusal. A message box cannot do
// without options, because it needs a message.
TEST(BridgeRouter, RefusesDialogOptionsThatDoNotReadAndShowsNoDialog) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"op":"dialog.open","options":[]})", "dialog options must be an object"},
        {R"({"op":"dialog.open","options":{"filters":"no"}})", "dialog filters must be an array"},
        {R"({"op":"dialog.open","options":{"multiple":1}})", "dialog option multiple must be a boolean"},
        {R"({"op":"dialog.open","options":{"filters":[{"name":"x","extensions":[3]}]}})",
         "a dialog filter extension must be a string"},
        {R"({"op":"dialog.save","options":{"defaultPath":7}})", "dialog option defaultPath must be a string"},
        {R"({"op":"dialog.save","options":{"filters":[{"extensions":["a"]}]}})", "a dialog filter needs a name"},
        {R"({"op":"dialog.message"})", "message box options must be an object"},
        {R"({"op":"dialog.message","options":{"title":"t"}})", "a message box needs a message"},
        {R"({"op":"dialog.message","options":{"message":"m","kind":"fatal"}})",
         "message box kind must be info, warning or error"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        FakeWindow window;
        EXPECT_EQ(route(window, text), std::vector<Json>{refused(message)});
        EXPECT_EQ(window.asked, std::vector<std::string>{});
    }
}

// Pins the JSON shape of each query: points become x and y, extents width and height, the dark
// flag becomes the word "dark", and a monitor without a name gets null. The fake sets just two
// flags, so a query wired to the wrong one tends to show. The version and the app values do not
// come from the fake, which has no hook for them.
TEST(BridgeRouter, ShapesTheAnswerOfEachQuery) {
    const std::pair<const char*, Json> cases[] = {
        {"win.isMaximized", false},
        {"win.isMinimized", false},
        {"win.isFullscreen", false},
        {"win.isDecorated", false},
        {"win.isResizable", true},
        {"win.isClosable", false},
        {"win.isMaximizable", false},
        {"win.isMinimizable", true},
        {"win.position", {{"x", 11}, {"y", 12}}},
        {"win.size", {{"width", 1024}, {"height", 660}}},
        {"win.scaleFactor", 2},
        {"win.title", "<b>标题</b>"},
        {"win.theme", "dark"},
        {"win.monitors", Json::array({{{"name", "DELL U2720Q"},
                                       {"position", {{"x", 0}, {"y", 0}}},
                                       {"size", {{"width", 1920}, {"height", 1080}}},
                                       {"scaleFactor", 1}},
                                      {{"name", nullptr},
                                       {"position", {{"x", 1920}, {"y", -100}}},
                                       {"size", {{"width", 1280}, {"height", 1024}}},
                                       {"scaleFactor", 2}}})},
        {"win.cursorPosition", {{"x", -5}, {"y", 7}}},
        {"win.labels", Json::array({"splashscreen", "main"})},
        {"version", std::string(host::app_version())},
        {"app.name", "澜序客户端"},
        {"app.identifier", host::kAppIdentifier},
        {"app.frameworkVersion", host::kFrameworkVersion},
    };
    for (const auto& [op, value] : cases) {
        SCOPED_TRACE(op);
        FakeWindow window;
        // Each query is sent twice, first without a label and then with the sender's own; both
        // must give the same value.
        EXPECT_EQ(route(window, Json({{"op", op}}).dump()), std::vector<Json>{resolved(value)});
        // The sender's own label is no refusal.
        EXPECT_EQ(route(window, Json({{"op", op}, {"label", "main"}}).dump()), std::vector<Json>{resolved(value)});
        EXPECT_EQ(window.asked, std::vector<std::string>{});
    }
}

TEST(BridgeRouter, CarriesOutTheWindowActionsAndEvents) {
    struct Case {
        Json request;
        std::vector<std::string> asked;
    };
    // An emit without a payload delivers null. The emit case carrying the splash screen's label
    // succeeds, so the rule about other windows does not hold for events. The payload with a
    // closing script tag and both kinds of quotes must arrive as the same JSON.
    const Case cases[] = {
        {{{"op", "win.minimize"}}, {"minimize"}},
        {{{"op", "win.toggleMaximize"}, {"label", "main"}}, {"toggle maximize"}},
        {{{"op", "win.startDragging"}}, {"start dragging"}},
        {{{"op", "win.close"}}, {"close"}},
        {{{"op", "emit"}, {"event", "app-ready"}}, {"event app-ready null"}},
        {{{"op", "emit"}, {"event", "probe"}, {"payload", {{"text", "</script>\"'"}}}, {"label", "splashscreen"}},
         {R"(event probe {"text":"</script>\"'"})"}},
        {{{"op", "emitTo"}, {"target", "splashscreen"}, {"event", "probe-to"}, {"payload", {1, 2.5, nullptr}}},
         {"event to splashscreen probe-to [1,2.5,null]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.dump());
        FakeWindow window;
        // Actions and events have nothing to report, so they resolve with null; the page still
        // gets exactly one answer.
        EXPECT_EQ(route(window, c.request.dump()), std::vector<Json>{resolved(nullptr)});
        EXPECT_EQ(window.asked, c.asked);
    }

    // The window is closed only once the page has its answer.
    FakeWindow window;
    std::vector<std::string> order;
    // The callback notes how many things the window had been asked when the answer came. "0 asked"
    // followed by a recorded close proves the order; closing first would give "1 asked", and a
    // real page could be gone before its answer reached it.
    host::route_bridge_request(window, std::string_view(R"({"op":"win.close"})"), [&](bool, Json) {
        order.push_back("answered, " + std::to_string(window.asked.size()) + " asked");
    });
    EXPECT_EQ(order, std::vector<std::string>{"answered, 0 asked"});
    EXPECT_EQ(window.asked, std::vector<std::string>{"close"});
}

TEST(BridgeRouter, ShowsTheDialogsAsReadAndShapesWhatTheUserChose) {
    // Builds the request with the filters fixed, so that multiple is the one thing that differs
    // between cases.
    const auto open = [](bool multiple) {
        return Json({{"op", "dialog.open"},
                     {"options",
                      {{"directory", false},
                       {"multiple", multiple},
                       {"filters", {{{"name", "图片"}, {"extensions", {"png", "jpg"}}}}}}}})
            .dump();
    };
    struct Case {
        const char* name;
        bool multiple;
        // Two ways of choosing nothing are kept apart here: an empty optional is a cancelled
        // dialog, an empty list a dialog closed with no path. The page sees null for both.
        std::optional<std::vector<std::string>> chosen;
        Json answer;
    };
    // The shape follows what was asked, not how many paths came back. With multiple set, one path
    // is still an array, ["/tmp/a.png"]; without it, the page gets the bare string.
    const Case cases[] = {
        {"one of one", false, std::vector<std::string>{"/tmp/a b.png"}, "/tmp/a b.png"},
        {"several of one", true, std::vector<std::string>{"/tmp/a.png", "/tmp/b.jpg"},
         Json::array({"/tmp/a.png", "/tmp/b.jpg"})},
        {"one of several", true, std::vector<std::string>{"/tmp/a.png"}, Json::array({"/tmp/a.png"})},
        {"none chosen", false, std::vector<std::string>{}, nullptr},
        {"cancelled", false, std::nullopt, nullptr},
        {"cancelled, several", true, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow window;
        window.open_answer = c.chosen;
        EXPECT_EQ(route(window, open(c.multiple)), std::vector<Json>{resolved(c.answer)});
        // Stops the test if no dialog was shown, since the lines below read through the optional.
        ASSERT_TRUE(window.open_options);
        EXPECT_EQ(window.open_options->multiple, c.multiple);
        ASSERT_EQ(window.open_options->filters.size(), 1u);
        EXPECT_EQ(window.open_options->filters[0].name, "图片");
        EXPECT_EQ(window.open_options->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
    }

    FakeWindow window;
    window.save_answer = "/home/u/导出/报告.txt";
    EXPECT_EQ(route(window, R"({"op":"dialog.save","options":{"defaultPath":"/home/u/导出/报告.txt"}})"),
              std::vector<Json>{resolved("/home/u/导出/报告.txt")});
    ASSERT_TRUE(window.save_options);
    // The default path is split at its last slash, so the dialog gets a folder to open in and a
    // name to propose.
    EXPECT_EQ(window.save_options->folder, "/home/u/导出");
    EXPECT_EQ(window.save_options->name, "报告.txt");
    // The next request stands for a cancelled dialog, and it also shows that dialog.save may be
    // sent without any options.
    window.save_answer.reset();
    EXPECT_EQ(route(window, R"({"op":"dialog.save"})"), std::vector<Json>{resolved(nullptr)});

    // Each button goes back to the page as a lower-case word, and a box dismissed without a button
    // as null.
    const std::pair<std::optional<host::MessageAnswer>, Json> buttons[] = {
        {host::MessageAnswer::Ok, "ok"},
        {host::MessageAnswer::Cancel, "cancel"},
        {host::MessageAnswer::Yes, "yes"},
        {host::MessageAnswer::No, "no"},
        {std::nullopt, nullptr},
    };
    for (const auto& [button, answer] : buttons) {
        SCOPED_TRACE(answer.dump());
        FakeWindow box;
        box.message_answer = button;
        EXPECT_EQ(route(box, R"({"op":"dialog.message","options":{"message":"继续吗？","buttons":"yesNoCancel"}})"),
                  std::vector<Json>{resolved(answer)});
        ASSERT_TRUE(box.message_options);
        // Without a title of its own, the box is titled with the product's name.
        EXPECT_EQ(box.message_options->title, "澜序客户端");
        EXPECT_EQ(box.message_options->message, "继续吗？");
        EXPECT_EQ(box.message_options->buttons, host::MessageButtons::YesNoCancel);
    }
}

// A command is handed over with its name untouched, neither trimmed nor put in lower case. Missing
// args become an empty object, while an explicit null stays null, so the command can tell the two
// apart. Once cmd is there, op and label are ignored: the load_draft case names another window and
// is not refused for it.
TEST(BridgeRouter, HandsCommandsToTheTableWithTheirArguments) {
    struct Case {
        const char* text;
        const char* name;
        Json args;
    };
    const Case cases[] = {
        {R"({"cmd":"get_config","args":{"a":1}})", "get_config", {{"a", 1}}},
        {R"({"cmd":"get_config"})", "get_config", Json::object()},
        {R"({"cmd":"save_draft","args":null})", "save_draft", nullptr},
        // A request that names a command is one, whatever else it holds.
        {R"({"cmd":"load_draft","op":"win.close","label":"splashscreen"})", "load_draft", Json::object()},
        {R"({"cmd":" Get_Config "})", " Get_Config ", Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeWindow window;
        Answers answers;
        host::route_bridge_request(window, std::string_view(c.text), answers.sink());
        // Must hold before calls[0] is read below.
        ASSERT_EQ(window.calls.size(), 1u);
        EXPECT_EQ(window.calls[0].name, c.name);
        EXPECT_EQ(window.calls[0].args, c.args);
        // Handing the command over is no answer in itself; the page waits until the command uses
        // the responder.
        EXPECT_TRUE(answers.all.empty());
        EXPECT_EQ(window.asked, std::vector<std::string>{});
        // The command answers through the router's one responder, once.
        window.calls[0].responder.resolve("done");
        window.calls[0].responder.reject("twice");
        EXPECT_EQ(answers.all, std::vector<Json>{resolved("done")});
    }

    FakeWindow window;
    // With invoke returning false the router itself has to answer, and it names the command in the
    // spelling the page used.
    window.knows_commands = false;
    EXPECT_EQ(route(window, R"({"cmd":"No_Such_Command","args":{}})"),
              std::vector<Json>{refused("Command No_Such_Command not found")});
}

// An exception from a query must not leave the router, and the page must still be answered. It
// gets the same text as for an unreadable request, so what the exception said does not reach it.
TEST(BridgeRouter, AFailingWindowRefusesTheRequestInsteadOfThrowing) {
    for (const char* op : {"win.title", "win.isMaximized", "win.monitors", "win.labels"}) {
        SCOPED_TRACE(op);
        FakeWindow window;
        window.throws = true;
        // Declared outside the macro, so that the answers can still be compared after the call.
        std::vector<Json> answers;
        EXPECT_NO_THROW(answers = route(window, Json({{"op", op}}).dump()));
        EXPECT_EQ(answers, std::vector<Json>{refused("malformed bridge message")});
    }
}

TEST(OpenDialogOptions, ReadsWhatThePageSends) {
    auto read = host::read_open_dialog_options(Json::parse(
        R"({"directory":false,"multiple":true,"filters":[{"name":"图片","extensions":["png","jpg"]}]})"));
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().directory);
    EXPECT_TRUE(read.value().multiple);
    ASSERT_EQ(read.value().filters.size(), 1u);
    EXPECT_EQ(read.value().filters[0].name, "图片");
    EXPECT_EQ(read.value().filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));

    // Filters may be left out, which reads as an empty list and not as an error.
    auto empty = host::read_open_dialog_options(Json::parse(R"({"directory":true})"));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().directory);
    EXPECT_TRUE(empty.value().filters.empty());
}

// The checks go from the outside in: the options object, the type of each field, each filter, then
// its name, its extension list and the items of that list. Each level has its own text, so the
// page's author can see which part is wrong.
TEST(OpenDialogOptions, RefusesMalformedOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "dialog options must be an object"},
        {R"({"multiple":"yes"})", "dialog option multiple must be a boolean"},
        {R"({"filters":{}})", "dialog filters must be an array"},
        {R"({"filters":[1]})", "a dialog filter must be an object"},
        {R"({"filters":[{"extensions":["a"]}]})", "a dialog filter needs a name"},
        {R"({"filters":[{"name":"x","extensions":"a"}]})", "a dialog filter needs a list of extensions"},
        {R"({"filters":[{"name":"x","extensions":[3]}]})", "a dialog filter extension must be a string"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto read = host::read_open_dialog_options(Json::parse(text));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, message);
    }
}

// Null and absent mean the same for title, kind and buttons: the fallback title, Info and a single
// Ok. An empty title is a real value and is kept, not replaced. Fields the reader does not know,
// such as extra, are ignored.
TEST(MessageOptions, ReadsWhatThePageSends) {
    using Kind = host::MessageKind;
    using Buttons = host::MessageButtons;
    struct Case {
        const char* text;
        const char* title;
        const char* message;
        Kind kind;
        Buttons buttons;
    };
    const Case cases[] = {
        {R"({"message":"已保存"})", "产品", "已保存", Kind::Info, Buttons::Ok},
        {R"({"message":"m","title":null,"kind":null,"buttons":null})", "产品", "m", Kind::Info, Buttons::Ok},
        {R"({"title":"<b>标题</b>","message":"a\nb","kind":"warning","buttons":"okCancel"})", "<b>标题</b>", "a\nb",
         Kind::Warning, Buttons::OkCancel},
        {R"({"title":"","message":"","kind":"error","buttons":"yesNo"})", "", "", Kind::Error, Buttons::YesNo},
        {R"({"message":"m","kind":"info","buttons":"yesNoCancel","extra":1})", "产品", "m", Kind::Info,
         Buttons::YesNoCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument is the title used when the page gives none. It differs from the
        // product's name here, which shows that the reader takes it from its caller.
        auto read = host::read_message_options(Json::parse(c.text), "产品");
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value().title, c.title);
        EXPECT_EQ(read.value().message, c.message);
        EXPECT_EQ(read.value().kind, c.kind);
        EXPECT_EQ(read.value().buttons, c.buttons);
    }
}

// A null message counts as missing and gets "needs a message", while a number gets the text about
// its type. The words for kind and buttons are matched with their case, so "Info" and "OK" are
// refused.
TEST(MessageOptions, RefusesMalformedOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(null)", "message box options must be an object"},
        {R"("text")", "message box options must be an object"},
        {R"({})", "a message box needs a message"},
        {R"({"message":null})", "a message box needs a message"},
        {R"({"message":3})", "message box option message must be a string"},
        {R"({"message":"m","title":false})", "message box option title must be a string"},
        {R"({"message":"m","kind":"Info"})", "message box kind must be info, warning or error"},
        {R"({"message":"m","kind":1})", "message box option kind must be a string"},
        {R"({"message":"m","buttons":"OK"})", "message box buttons must be ok, okCancel, yesNo or yesNoCancel"},
        {R"({"message":"m","buttons":["确定"]})", "message box option buttons must be a string"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto read = host::read_message_options(Json::parse(text), "产品");
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, message);
    }
}

TEST(SaveDialogOptions, ProposesFolderAndName) {
    // A folder that really exists, because the split depends on the disk: a path naming an
    // existing folder is taken whole as the folder, with no name proposed.
    const fs::path folder = velmor::testing::make_temp_dir("velmor-save-");
    const std::string existing = folder.string();
    struct Case {
        Json path;
        std::string folder;
        std::string name;
    };
    // In /home/u/导出/报告 1.txt the part after the last slash is the name and the part before it the
    // folder. A file directly under the root keeps "/" as its folder, and a path ending in a slash
    // gives that folder as written and no name. Null and an empty text both propose nothing.
    const Case cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {"报告.txt", "", "报告.txt"},
        {"/home/u/导出/报告 1.txt", "/home/u/导出", "报告 1.txt"},
        {"/报告.txt", "/", "报告.txt"},
        {"/home/u/导出/", "/home/u/导出/", ""},
        {existing, existing, ""},
        {existing + "/new.txt", existing, "new.txt"},
        // A relative folder names no place the dialog could open in.
        {"sub/报告.txt", "", "报告.txt"},
        {"sub/", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.dump());
        // The filters are sent with every path, so the test also shows that they are read whatever
        // the default path holds.
        Json options = {{"defaultPath", c.path}, {"filters", {{{"name", "文本"}, {"extensions", {"txt"}}}}}};
        auto read = host::read_save_dialog_options(options);
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(read.value().folder, c.folder);
        EXPECT_EQ(read.value().name, c.name);
        ASSERT_EQ(read.value().filters.size(), 1u);
        EXPECT_EQ(read.value().filters[0].name, "文本");
    }
    fs::remove_all(folder);
}

// Filters are refused with the same words as for the open dialog, and the default path has a type
// check of its own.
TEST(SaveDialogOptions, RefusesMalformedOptions) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([])", "dialog options must be an object"},
        {R"({"defaultPath":7})", "dialog option defaultPath must be a string"},
        {R"({"filters":"txt"})", "dialog filters must be an array"},
        {R"({"filters":[{"name":"x"}]})", "a dialog filter needs a list of extensions"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        auto read = host::read_save_dialog_options(Json::parse(text));
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().message, message);
    }
}

}  // namespace
