// The folder chooser: it opens on the user's home folder, and OK is
// enabled only while the caller's decision on the selected folder says so.
#include "gtk_internal.h"

namespace {

// The search field's width in characters, before it grows to its row.
constexpr int kSearchChars = 8;

void decide(gtk_window_rec *rec, const char *path)
{
  rec->folder = path ? path : "";
  rec->ok_enabled = path && (!rec->decide || rec->decide(path, rec->decide_user));
  gtk_dialog_set_response_sensitive(GTK_DIALOG(rec->top), GTK_RESPONSE_ACCEPT, rec->ok_enabled);
}

void on_selection(GtkFileChooser *chooser, gpointer window)
{
  gtk_window_rec *rec = gtk_rec(static_cast<HWND>(window));
  if (!rec || rec->quiet) return;  // the automation picked the folder
  gchar *path = gtk_file_chooser_get_filename(chooser);
  if (!path) path = gtk_file_chooser_get_current_folder(chooser);
  decide(rec, path);
  g_free(path);
}

void on_response(GtkDialog *, gint response, gpointer window)
{
  HWND h = static_cast<HWND>(window);
  gtk_window_rec *rec = gtk_rec(h);
  if (response == GTK_RESPONSE_ACCEPT && rec && !rec->ok_enabled) return;
  EndDialog(h, response == GTK_RESPONSE_ACCEPT ? IDOK : IDCANCEL);
}

LRESULT folder_proc(HWND h, UINT msg, WPARAM w, LPARAM)
{
  if (msg == WM_COMMAND && UI_HIWORD(w) == BN_CLICKED) {
    gtk_window_rec *rec = gtk_rec(h);
    if (UI_LOWORD(w) == IDCANCEL || (UI_LOWORD(w) == IDOK && rec && rec->ok_enabled)) EndDialog(h, UI_LOWORD(w));
  }
  if (msg == WM_NCDESTROY) gtk_rec_drop(h);
  return 0;
}

// The chooser's buttons in the layer's language, listed as its controls
// (the automation reads and clicks them as a dialog's).
void add_buttons(gtk_window_rec *rec)
{
  GtkDialog *d = GTK_DIALOG(rec->top);
  GtkWidget *ok = gtk_dialog_add_button(d, gtk_button_label(IDOK), GTK_RESPONSE_ACCEPT);
  GtkWidget *cancel = gtk_dialog_add_button(d, gtk_button_label(IDCANCEL), GTK_RESPONSE_CANCEL);
  // Cancel first, as the toolkit's own dialogs order them.
  if (GtkWidget *row = gtk_widget_get_parent(ok)) gtk_box_reorder_child(GTK_BOX(row), cancel, 0);
  rec->controls.push_back({IDOK, UI_CTL_DEFBUTTON, ok});
  rec->controls.push_back({IDCANCEL, UI_CTL_BUTTON, cancel});
}

// The chooser's least width is what its widest part asks for, whatever
// the part shows: the hidden pages of its stacks (the search field, asked
// 45 characters wide, the notes of an empty or unreadable folder) and
// every column of its list side by side, so that at a large text size it
// is wider than a small screen.  It is made as narrow as what it shows:
// a stack asks for its shown page's width, the search field for a few
// characters (it grows to its row all the same), and the list scrolls
// sideways where its columns have no room.
void narrow_parts(GtkWidget *w, gpointer)
{
  if (GTK_IS_STACK(w)) gtk_stack_set_hhomogeneous(GTK_STACK(w), FALSE);
  if (GTK_IS_SEARCH_ENTRY(w)) gtk_entry_set_width_chars(GTK_ENTRY(w), kSearchChars);
  if (GTK_IS_SCROLLED_WINDOW(w) && GTK_IS_TREE_VIEW(gtk_bin_get_child(GTK_BIN(w)))) {
    GtkPolicyType across, down;
    gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(w), &across, &down);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(w), GTK_POLICY_AUTOMATIC, down);
  }
  if (GTK_IS_CONTAINER(w)) gtk_container_forall(GTK_CONTAINER(w), narrow_parts, nullptr);
}

GtkWidget *chooser_window(gtk_window_rec *rec, HWND owner, const char *title)
{
  GtkWidget *top = gtk_file_chooser_dialog_new(title, gtk_owner_window(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                               nullptr, nullptr);
  rec->top = top;
  add_buttons(rec);
  // Without a window manager nothing else shows the title.
  if (!gtk_frames_told(top)) gtk_title_bar(top, title);
  gtk_window_set_modal(GTK_WINDOW(top), TRUE);
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(top);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  narrow_parts(top, nullptr);
  HWND h = rec->hwnd;
  g_signal_connect(top, "selection-changed", G_CALLBACK(on_selection), h);
  g_signal_connect(top, "current-folder-changed", G_CALLBACK(on_selection), h);
  g_signal_connect(top, "response", G_CALLBACK(on_response), h);
  g_signal_connect(top, "delete-event", G_CALLBACK(gtk_true), nullptr);
  decide(rec, nullptr);
  // Not the toolkit's list of recent files: no folder is current there,
  // and OK could choose nothing.
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  return top;
}

}  // namespace

extern "C" {

int UiFolderChoose(HWND owner, const char *title, UI_FOLDER_DECIDE decide_fn, void *user, char *out, uint32_t size)
{
  if (!out || size == 0 || !UiGtkInit(nullptr, nullptr)) return 0;
  auto *rec = new gtk_window_rec;
  rec->decide = decide_fn;
  rec->decide_user = user;
  if (!gtk_rec_add(rec, UI_DIALOG_CLASS, title ? title : "", folder_proc, nullptr)) {
    delete rec;
    return 0;
  }
  HWND h = rec->hwnd;
  chooser_window(rec, owner, title ? title : "");
  gtk_dlg_place(rec);  // inside the work area, centred on the owner, whatever size the chooser takes
  gtk_widget_show_all(rec->top);
  intptr_t r = ModalLoop(h);
  std::string path = rec->folder;
  DestroyWindow(h);
  if (r != IDOK || path.empty() || path.size() >= size) return 0;
  path.copy(out, path.size());
  out[path.size()] = '\0';
  return 1;
}

}  // extern "C"

// The automation's selection: as if the user had picked path.
int gtk_folder_select(HWND window, const char *path)
{
  gtk_window_rec *rec = gtk_rec(window);
  if (!rec || !rec->top || !GTK_IS_FILE_CHOOSER(rec->top)) return -1;
  rec->quiet = 1;
  gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(rec->top), path);
  decide(rec, path);
  return rec->ok_enabled;
}
