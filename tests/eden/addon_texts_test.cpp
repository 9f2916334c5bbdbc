// The add-on runs only inside the game; these checks hold its texts against what the
// archive, the extension and the launcher expect of them.
#include "eden/addon_texts.h"

#include <gtest/gtest.h>

#include <regex>

#include "eden/addon_install.h"

namespace orvex {
namespace {

std::string text_of(std::string_view name) {
  for (const auto& f : eden_addon_files())
    if (f.name == name) return std::string(f.bytes);
  ADD_FAILURE() << "no add-on file " << name;
  return {};
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Brackets of all kinds pair up outside strings and comments.
bool balanced(const std::string& text) {
  std::string open;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A quote inside is doubled in the game's strings.
      for (++i; i < text.size(); ++i) {
        if (text[i] != c) continue;
        if (i + 1 < text.size() && text[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
      if (i >= text.size()) return false;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') open.push_back(c);
    if (c == ')' || c == ']' || c == '}') {
      char want = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != want) return false;
      open.pop_back();
    }
  }
  return open.empty();
}

TEST(EdenAddonTextsTest, FilesComeInArchiveOrderAndAreWellFormed) {
  auto files = eden_addon_files();
  ASSERT_EQ(files.size(), 4u);
  const char* names[] = {"config.cpp", "functions/fn_start.sqf", "functions/fn_handle.sqf",
                         "functions/fn_json.sqf"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(files[i].name, names[i]);
    EXPECT_TRUE(balanced(std::string(files[i].bytes)));
    EXPECT_EQ(files[i].bytes.find('\r'), std::string_view::npos);
  }
}

TEST(EdenAddonTextsTest, ConfigNamesTheFunctionsWhereTheArchivePutsThem) {
  std::string config = text_of("config.cpp");
  size_t patches = config.find("class CfgPatches"), functions = config.find("class CfgFunctions"),
         editor = config.find("class Cfg3DEN");
  ASSERT_NE(patches, std::string::npos);
  EXPECT_LT(patches, functions);
  EXPECT_LT(functions, editor);
  ASSERT_NE(editor, std::string::npos);

  for (const char* line : {"name = \"Orvex Eden bridge\";", "units[] = {};", "weapons[] = {};",
                           "requiredVersion = 2.06;", "requiredAddons[] = {\"3DEN\"};",
                           "author = \"SORVIK\";", "is3DENmod = 1;", "tag = \"orvex_eden\";",
                           "class bridge"})
    EXPECT_NE(config.find(line), std::string::npos) << line;

  // The folder is the archive's prefix and the folder of the function entries.
  std::smatch folder;
  ASSERT_TRUE(std::regex_search(config, folder, std::regex(R"(file = "([^"]*)\\functions";)")));
  EXPECT_EQ(folder[1].str(), kEdenPboPrefix);
  for (const char* fn : {"start", "handle", "json"}) {
    EXPECT_NE(config.find(std::string("class ") + fn + " {};"), std::string::npos) << fn;
    EXPECT_FALSE(text_of(std::string("functions/fn_") + fn + ".sqf").empty()) << fn;
  }

  const std::string statement = "\"[] call (uiNamespace getVariable ['orvex_eden_fnc_start', {}])\";";
  for (const char* event : {"init", "onMissionNew", "onMissionLoad", "onTerrainNew", "onMissionSave"})
    EXPECT_NE(config.find(std::string(event) + " = " + statement), std::string::npos) << event;
  EXPECT_EQ(count_of(config, statement), 5u);
}

TEST(EdenAddonTextsTest, StartFunctionPollsTheExtensionAndSendsTheGameInfo) {
  std::string start = text_of("functions/fn_start.sqf");
  for (const char* piece : {
           "if (!is3DEN) exitWith {};",
           "\"orvex_eden\" callExtension \"status\"",
           "[\"connected\", \"waiting\"]",
           "\"orvex_eden\" callExtension \"poll\"",
           "\"orvex_eden\" callExtension [\"hello\"",
           "addMissionEventHandler [\"EachFrame\"",
           "diag_tickTime + 0.1",
           "for \"_i\" from 1 to 200 do",
           "isEqualTo \"=\"",
           "uiNamespace getVariable [\"orvex_eden_fnc_handle\"",
           "uiNamespace getVariable [\"orvex_eden_fnc_json\"",
           "[\"SORVIK AI mission tools are connected to this editor\", 0, 5] call BIS_fnc_3DENNotification",
           "[\"world\", worldName]", "[\"mission\", missionName]", "[\"path\", getMissionPath \"\"]",
           "orvex_eden_eh", "orvex_eden_buffer", "orvex_eden_next"})
    EXPECT_NE(start.find(piece), std::string::npos) << piece;
}

TEST(EdenAddonTextsTest, CommandRunnerKnowsTheEightCommandsAndTheErrorTexts) {
  std::string handle = text_of("functions/fn_handle.sqf");
  for (const char* command : {"info", "list", "create", "edit", "get", "select", "look", "save"})
    EXPECT_NE(handle.find(std::string("case \"") + command + "\": {"), std::string::npos) << command;
  for (const char* text : {
           "\"there's no entity %1 in the editor\"",
           "\"item %1: %2 isn't a class this game has loaded\"",
           "\"item %1: a waypoint needs group_id, the Eden id of its group\"",
           "\"item %1: %2 isn't a marker type\"",
           "\"the editor doesn't know the command %1; update the Orvex launcher\"",
           "parseSimpleArray", "collect3DENHistory", "do3DENAction \"MissionSave\"",
           "\"EmptyDetector\"", "\"mil_dot\"", "\"Move\"", "[\"limit\", 300]",
           "\"orvex_eden\" callExtension [\"result\", [_id,"})
    EXPECT_NE(handle.find(text), std::string::npos) << text;
}

TEST(EdenAddonTextsTest, JsonWriterFindsItselfAndKeepsThreeDecimals) {
  std::string json = text_of("functions/fn_json.sqf");
  for (const char* piece : {"uiNamespace getVariable \"orvex_eden_fnc_json\"", "toFixed 0", "toFixed 3",
                            "abs _value < 1e9", "finite _value", "get3DENEntityID", "case \"HASHMAP\"",
                            "case (_x < 32): {};"})
    EXPECT_NE(json.find(piece), std::string::npos) << piece;
}

}  // namespace
}  // namespace orvex
