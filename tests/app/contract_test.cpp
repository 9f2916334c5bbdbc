// The page and the core share one list of commands (contract/commands.json); the core's
// table must agree with it for every command it registers.

#include <gtest/gtest.h>

#include <set>

#include "app/commands.h"
#include "base/files.h"
#include "base/json.h"

namespace orvex {
namespace {

struct ContractArg {
  std::string key;
  std::string kind;
};
struct ContractCommand {
  std::string name;
  std::vector<ContractArg> args;
  std::string runs;
  bool state = true;
};
struct Contract {
  std::vector<ContractCommand> commands;
};

}  // namespace

template <>
struct json::Record<ContractArg> {
  static constexpr std::string_view name = "struct ContractArg";
  static constexpr auto fields = std::make_tuple(json::field("key", &ContractArg::key), json::field("kind", &ContractArg::kind));
};
template <>
struct json::Record<ContractCommand> {
  using C = ContractCommand;
  static constexpr std::string_view name = "struct ContractCommand";
  static constexpr auto fields = std::make_tuple(json::field("name", &C::name), json::field("args", &C::args),
                                                 json::field("runs", &C::runs), json::field("state", &C::state));
};
template <>
struct json::Record<Contract> {
  static constexpr std::string_view name = "struct Contract";
  static constexpr auto fields = std::make_tuple(json::field("commands", &Contract::commands));
};

namespace {

Contract load_contract() {
  auto text = read_file(ORVEX_CONTRACT_FILE);
  EXPECT_TRUE(text) << ORVEX_CONTRACT_FILE;
  auto contract = text ? json::parse_as<Contract>(*text) : fail("unreadable");
  EXPECT_TRUE(contract) << (contract ? "" : contract.error().full_text());
  return contract ? *contract : Contract{};
}

TEST(Contract, TheTableAgreesWithTheContract) {
  Contract contract = load_contract();
  ASSERT_EQ(contract.commands.size(), 50u);
  std::map<std::string, const ContractCommand*> by_name;
  for (const auto& c : contract.commands) EXPECT_TRUE(by_name.emplace(c.name, &c).second) << "twice: " << c.name;

  CommandTable table;
  register_core_commands(table);
  auto decls = table.decls();
  EXPECT_FALSE(decls.empty());
  for (const CommandDecl* decl : decls) {
    auto it = by_name.find(decl->name);
    ASSERT_NE(it, by_name.end()) << decl->name << " is not in the contract";
    const ContractCommand& c = *it->second;
    EXPECT_EQ(decl->runs == Runs::window ? "window" : "task", c.runs) << decl->name;
    EXPECT_EQ(decl->state, c.state) << decl->name;
    ASSERT_EQ(decl->args.size(), c.args.size()) << decl->name;
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(decl->args[i].key, c.args[i].key) << decl->name;
      EXPECT_EQ(arg_kind_name(decl->args[i].kind), c.args[i].kind) << decl->name << " " << c.args[i].key;
    }
  }
}

TEST(Contract, EveryKindOfTheContractIsOneTheReadersKnow) {
  std::set<std::string> known;
  for (ArgKind k : {ArgKind::text, ArgKind::optional_text, ArgKind::boolean, ArgKind::i64, ArgKind::optional_i64,
                    ArgKind::optional_u8, ArgKind::text_list, ArgKind::launch_options, ArgKind::join_link})
    known.emplace(arg_kind_name(k));
  for (const auto& c : load_contract().commands) {
    EXPECT_TRUE(c.runs == "window" || c.runs == "task") << c.name;
    for (const auto& a : c.args) EXPECT_TRUE(known.contains(a.kind)) << c.name << " " << a.kind;
  }
}

}  // namespace
}  // namespace orvex
