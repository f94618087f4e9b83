// The settings save through the dispatcher on the headless shell, with the reference launcher
// server and a refused port as presets.

#include "app/command_fixture.hpp"
#include "app/settings_commands.hpp"

#include "config/config_format.hpp"
#include "config/folders.hpp"
#include "core/error.hpp"
#include "devserver/devserver.hpp"
#include "directory/support.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Every refusal made while decoding the arguments starts with this text; the tests check it with
// rfind(..., 0) == 0, which holds only when the answer begins with it.
const std::string kRefusedArgs = "invalid args `settings` for command `save_settings`: ";

// Numbers are written unsigned where they are not negative, as a page's JSON arrives.
class SaveSettingsTest : public test::CommandFixture {
protected:
    // The dev server picks its own port when it is built, so the address is read from it each time
    // and is never fixed in the test.
    std::string reference() const { return "127.0.0.1:" + std::to_string(server.port()); }

    // Presets "Мёртвый" (refused) and "Живой" (the reference server), the endpoint elsewhere.
    Config with_choice(std::string choice) const {
        Config c = default_config();
        c.presets = {{"Мёртвый", refused}, {"Живой", reference()}};
        c.server = std::move(choice);
        c.host = "old.example";
        c.port = 7241;
        return c;
    }

    // Both arguments are plain JSON of any type, so the refusal tests can send strings, nulls and
    // numbers where objects or text belong.
    CommandAnswer save(json settings, json server_choice) {
        return call("save_settings", {{"settings", std::move(settings)}, {"server", std::move(server_choice)}});
    }

    devserver::DevServer server{devserver::Options{.root = home.path()}};
    // Built after `server`, as members initialise in declaration order; `with_choice` needs both
    // of them.
    const std::string refused = "127.0.0.1:" + std::to_string(test::closed_port());
};

TEST_F(SaveSettingsTest, AChoiceThatIsNoPresetChangesNothing) {
    const Config before = with_choice(refused);
    start(before, false);
    // Only the exact lowercase word "auto" or a preset's address counts as a choice: blanks, other
    // letter cases, extra words and an address missing its port all fail. Afterwards the live
    // config is unchanged and no file is written.
    for (const std::string choice : {"", " \u3000", "Auto", "AUTO", "auto x", "nowhere.example:1", " 127.0.0.1"})
        EXPECT_EQ(save({{"ram", 1u}}, choice), CommandAnswer::failure("Выбери сервер лаунчера из списка")) << choice;
    EXPECT_EQ(live(), before);
    EXPECT_FALSE(fs::exists(config_file()));

    // "Auto" is no word of its own, but a preset may have exactly that address.
    Config odd = before;
    odd.presets.push_back({"Странный", "Auto"});
    start(odd, false);
    const CommandAnswer answer = save(json::object(), "Auto");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["srv"]["server"], "Auto");
    // A preset address without a port becomes the endpoint together with the record's port, which
    // gives "Auto" plus 7241.
    EXPECT_EQ(answer.value["srv"]["active"], "Auto:7241");
}

TEST_F(SaveSettingsTest, AFolderWithANulChangesNothing) {
    using namespace std::string_literals;
    const Config before = with_choice("auto");
    start(before, false);
    // The `s` literal keeps the NUL inside the string; if the text were cut at the NUL it would
    // name home/o, and the last check shows that folder is never made.
    const std::string dir = (home.path() / "o").string() + "\0/../../etc"s;
    EXPECT_EQ(save({{"dir", dir}}, "auto"), CommandAnswer::failure(kFolderTextWithNul));
    EXPECT_EQ(live(), before);
    EXPECT_FALSE(fs::exists(config_file()));
    EXPECT_FALSE(fs::exists(home.path() / "o"));
}

// KESTROVA_SERVER points the run at a server that is no preset; `init` shows it as the choice and
// the page sends it back with every save.
TEST_F(SaveSettingsTest, TheOverriddenChoiceSavesAsUnchangedAndStaysOutOfTheFile) {
    const Config on_file = with_choice(refused);
    save_config(on_file);
    env.set("KESTROVA_SERVER", reference().c_str());
    // The file holds the refused choice, while the environment makes the reference server the live
    // choice.
    start(load_config(config_file()), false);
    const Config before = live();
    ASSERT_EQ(before.server, reference());

    const CommandAnswer answer = save({{"debug", true}}, reference());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["srv"]["server"], reference());
    EXPECT_EQ(answer.value["srv"]["active"], reference());
    for (const json& preset : answer.value["srv"]["presets"]) EXPECT_EQ(preset["ms"], nullptr);  // no probe
    EXPECT_TRUE(live().settings.debug);
    const Config saved = read_config_file(config_file());
    EXPECT_TRUE(saved.settings.debug);
    // The save writes the new settings but keeps the file's own choice and endpoint, so the
    // override never reaches the file.
    EXPECT_EQ(saved.server, on_file.server);
    EXPECT_EQ(std::pair(saved.host, saved.port), std::pair(on_file.host, on_file.port));

    // Any other address that is no preset is still refused.
    const std::string other = "127.0.0.1:" + std::to_string(server.port() == 1 ? 2 : 1);
    EXPECT_EQ(save(json::object(), other), CommandAnswer::failure("Выбери сервер лаунчера из списка"));
    EXPECT_EQ(live().server, reference());
}

TEST_F(SaveSettingsTest, TheSameChoiceStoresTheSettingsAsGivenWithoutAProbe) {
    // The file has an older endpoint; the live one (as "--server" sets it) reaches the file.
    Config on_file = with_choice(reference());
    on_file.host = "file.example";
    save_config(on_file);
    start(with_choice(reference()), false);

    const json given = {{"ram", 0u}, {"dir", "  /games  "}, {"fullscreen", true}, {"debug", false}, {"redownload", true}};
    // Blanks around the choice, including a tab and U+3000, are trimmed, so this equals the
    // current choice and nothing is probed.
    const CommandAnswer answer = save(given, " \t" + reference() + "\u3000");
    ASSERT_TRUE(answer.ok) << answer.value;
    const json expected = {
        {"settings", given},
        {"srv",
         {{"active", "old.example:7241"},
          {"presets",
           {{{"addr", refused}, {"ms", nullptr}, {"name", "Мёртвый"}},
            {{"addr", reference()}, {"ms", nullptr}, {"name", "Живой"}}}},
          {"server", reference()}}},
    };
    EXPECT_EQ(answer.value, expected);
    // Fields in order: ram, dir, fullscreen, debug, redownload; ram 0 and the padded dir are
    // stored exactly as given.
    const Settings stored{0, "  /games  ", true, false, true};
    EXPECT_EQ(live().settings, stored);
    const Config saved = read_config_file(config_file());
    EXPECT_EQ(saved.settings, stored);
    EXPECT_EQ(saved.server, reference());
    // The live endpoint old.example replaces the file's file.example.
    EXPECT_EQ(saved.host, "old.example");

    EXPECT_TRUE(save({{"ram", 4000000u}}, reference()).ok);
    // A partial object resets every field it leaves out to its default, so the earlier dir and the
    // true flags are gone.
    EXPECT_EQ(read_config_file(config_file()).settings, (Settings{4000000, "", false, false, false}));
}

TEST_F(SaveSettingsTest, AChangedChoiceIsResolvedAndTheEndpointSaved) {
    start(with_choice(refused), false);
    CommandAnswer answer = save(json::object(), "auto");
    ASSERT_TRUE(answer.ok) << answer.value;
    json srv = answer.value["srv"];
    EXPECT_EQ(srv["server"], "auto");
    EXPECT_EQ(srv["active"], reference());
    EXPECT_EQ(srv["presets"][0]["ms"], nullptr);
    // Resolving "auto" probes the presets: the refused one gets no time, while the reference one
    // gets a whole number of milliseconds and becomes the endpoint.
    EXPECT_TRUE(srv["presets"][1]["ms"].is_number_unsigned()) << srv;
    Config saved = read_config_file(config_file());
    EXPECT_EQ(std::pair(saved.host, saved.port), std::pair(std::string("127.0.0.1"), server.port()));
    EXPECT_EQ(saved.server, "auto");

    // Back to one preset: its address is the endpoint, nothing is probed.
    answer = save(json::object(), refused);
    ASSERT_TRUE(answer.ok) << answer.value;
    srv = answer.value["srv"];
    EXPECT_EQ(srv["active"], refused);
    // Choosing a preset directly probes nothing, so even the preset timed in the previous answer
    // shows null again.
    EXPECT_EQ(srv["presets"][1]["ms"], nullptr);
    saved = read_config_file(config_file());
    EXPECT_EQ(saved.host + ":" + std::to_string(saved.port), refused);
    EXPECT_EQ(live(), saved);
}

TEST_F(SaveSettingsTest, SettingsAreReadLikeTheFilesAndRefusedBeforeTheBodyRuns) {
    start(with_choice("auto"), false);
    struct Accepted { json given; Settings stored; };
    // An array fills the fields by position (three given here, the rest left at their defaults,
    // with ram 2048 as the second case shows); unknown object keys are ignored; an empty array
    // gives all defaults.
    const Accepted accepted[] = {
        {json::array({1024u, "d", true}), {1024, "d", true, false, false}},
        {{{"debug", true}, {"extra", {{"deep", {1, {2}}}}}}, {2048, "", false, true, false}},
        {json::array(), Settings{}},
    };
    for (const auto& a : accepted) {
        const CommandAnswer answer = save(a.given, "auto");
        ASSERT_TRUE(answer.ok) << a.given << answer.value;
        EXPECT_EQ(live().settings, a.stored) << a.given;
        EXPECT_EQ(answer.value["settings"], serialize_settings(a.stored));
    }

    // With the file gone, the refused cases below can show that none of them writes one.
    fs::remove(config_file());
    const Config before = live();
    // A string or null is named as not a `struct Settings`; the rest are a negative ram, one past
    // the 32-bit maximum, ram as text, an integer flag and six entries for five fields. An empty
    // mention checks only the prefix.
    const std::pair<json, std::string> refused_settings[] = {
        {"fast", "struct Settings"},
        {nullptr, "struct Settings"},
        {{{"ram", -1}}, ""},
        {{{"ram", 4294967296}}, ""},
        {{{"ram", "2048"}}, ""},
        {{{"fullscreen", 1}}, ""},
        {json::array({1u, "", false, false, false, 6u}), ""},
    };
    for (const auto& [settings, mentions] : refused_settings) {
        const CommandAnswer answer = save(settings, "auto");
        ASSERT_FALSE(answer.ok) << settings;
        const std::string text = answer.value.get<std::string>();
        EXPECT_EQ(text.rfind(kRefusedArgs, 0), 0u) << text;
        EXPECT_NE(text.find(mentions), std::string::npos) << text;
    }
    // A call missing `settings` fails in decoding, as does one missing `server`; a number as the
    // choice is also refused.
    EXPECT_EQ(call("save_settings", {{"server", "auto"}}).value.get<std::string>().rfind(kRefusedArgs, 0), 0u);
    EXPECT_FALSE(call("save_settings", {{"settings", json::object()}}).ok);
    EXPECT_FALSE(save(json::object(), 7241).ok);
    EXPECT_EQ(live(), before);
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(SaveSettingsTest, AFailedSaveKeepsTheChangeInMemoryWithoutResolving) {
    // With a folder holding the config file's name, save_config throws; its display text is the
    // exact failure the command must pass on.
    fs::create_directories(config_file() / "inside");  // the file's name is taken by a folder
    std::string system_text;
    try {
        save_config(default_config());
    } catch (const Error& e) {
        system_text = e.display();
    }
    ASSERT_FALSE(system_text.empty());

    start(with_choice(refused), false);
    EXPECT_EQ(save({{"ram", 512u}}, "auto"), CommandAnswer::failure(system_text));
    EXPECT_EQ(live().settings.ram, 512u);
    EXPECT_EQ(live().server, "auto");
    // The settings and the choice are changed in memory before the write fails, but the endpoint
    // stays old.example.
    EXPECT_EQ(live().host, "old.example");  // the resolution did not run
}

TEST_F(SaveSettingsTest, AccountsAnotherProcessSignedInStayInTheFile) {
    Config mine = with_choice("auto");
    mine.accounts = {{"Me", "mine", std::nullopt, std::nullopt}};
    start(mine, /*from_starter=*/false);
    // After this launcher started, another one signed "Other" in.
    Config theirs = mine;
    theirs.accounts.push_back({"Other", "theirs", std::nullopt, std::nullopt});
    // This write stands for the other launcher signing "Other" in after this process loaded its
    // config.
    save_config(theirs);

    ASSERT_TRUE(save(json::object(), "auto").ok);
    const Config saved = read_config_file(config_file());
    // The accounts in the file are kept as the file has them, not overwritten by the memory's
    // list.
    EXPECT_EQ(saved.accounts, theirs.accounts);
    EXPECT_EQ(live().accounts, mine.accounts);
}

}  // namespace
}  // namespace kv
