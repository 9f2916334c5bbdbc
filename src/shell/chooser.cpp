// The page's file chooser: the native dialog and its answer.

#include "shell/shell_window.h"

namespace orvex::shell {

namespace {

// "*.[eE][xX][eE]": GTK 3's patterns match case-sensitively.
std::string any_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct DialogState {
  OpenDialogArgs args;
  std::shared_ptr<PageReply> reply;
};

void Shell::open_dialog(OpenDialogArgs args, std::shared_ptr<PageReply> reply) {
  std::string title = args.title.value_or(args.directory ? "Choose a folder" : "Choose a file");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
      args.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, args.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (args.default_path && !args.default_path->empty()) {
    if (g_file_test(args.default_path->c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, args.default_path->c_str());
    else
      gtk_file_chooser_set_filename(chooser, args.default_path->c_str());
  }
  for (const auto& f : args.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* state = new DialogState{std::move(args), std::move(reply)};
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     auto* s = static_cast<DialogState*>(p);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     auto answer = open_dialog_reply(s->args, paths);
                     if (answer) s->reply->ok(std::move(*answer));
                     else s->reply->framework_error(std::move(answer.error()));
                     delete s;
                     g_object_unref(d);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace orvex::shell
