// The native entry laid over the focused edit: the entry types (with input methods and the
// clipboard) and the edit takes its text; keys still reach the skin's subscribers first.
#include <gdk/gdkkeysyms.h>

#include <algorithm>

#include "client/framework/gtk_native.h"

namespace SkinUI {
namespace {

// Keys the native entry leaves to the skin: focus moves, the Enter key, list and combo keys.
bool IsSkinKey(std::uint32_t key) {
  return key == kKeyTab || key == kKeyReturn || key == kKeyEscape || key == kKeyUp ||
         key == kKeyDown;
}

gboolean OnEntryKeyPress(GtkWidget*, GdkEventKey* event, Native* n) {
  HandlerScope scope(n);
  if (n->closed) return TRUE;
  if (n->preedit) return FALSE;  // the input method is composing: every key is its own
  std::uint32_t key = SkinKeyFromGdk(event->keyval);
  // Characters are typed by the entry (through its input method); the skin sees key-downs.
  GtkBackendAccess::DispatchKey(n, event, false);
  if (n->closed) return TRUE;
  GtkBackendAccess::AfterDispatch(n);
  return IsSkinKey(key) ? TRUE : FALSE;
}

void OnEntryChanged(GtkEditable* editable, Native* n) {
  HandlerScope scope(n);
  if (n->closed || n->syncingEntry) return;
  CSkinEdit* edit = n->entryState->edit;
  if (!edit) return;
  gchar* chars = gtk_editable_get_chars(editable, 0, -1);
  WString text = platform::Utf8ToWide(chars ? chars : "");
  g_free(chars);
  if (text == edit->GetText()) return;
  edit->SetText(std::move(text));
  edit->SendNotify(kNotifyTextChanged);
  GtkBackendAccess::AfterDispatch(n);
}

void OnEntryPreedit(GtkEntry*, gchar* preedit, Native* n) {
  n->preedit = preedit && *preedit;
}

std::string ColorCss(SkinColor color) {
  char buffer[16];
  g_snprintf(buffer, sizeof buffer, "#%06X", color & 0xFFFFFF);
  return buffer;
}

}  // namespace

void GtkBackendAccess::CreateEntry(Native* n) {
  n->entry = gtk_entry_new();
  gtk_entry_set_has_frame(GTK_ENTRY(n->entry), FALSE);
  // Otherwise the entry asks for room for about twenty characters and spills over the
  // controls beside a narrow edit.
  gtk_entry_set_width_chars(GTK_ENTRY(n->entry), 1);
  gtk_entry_set_max_width_chars(GTK_ENTRY(n->entry), 1);
  n->entryCss = gtk_css_provider_new();
  gtk_style_context_add_provider(gtk_widget_get_style_context(n->entry),
                                 GTK_STYLE_PROVIDER(n->entryCss),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_fixed_put(GTK_FIXED(n->layer), n->entry, 0, 0);
  g_signal_connect(n->entry, "key-press-event", G_CALLBACK(OnEntryKeyPress), n);
  g_signal_connect(n->entry, "changed", G_CALLBACK(OnEntryChanged), n);
  g_signal_connect(n->entry, "preedit-changed", G_CALLBACK(OnEntryPreedit), n);
}

// Shows the native entry over the focused edit, or hides it when no edit has the focus.
void GtkBackendAccess::SyncEntry(Native* n) {
  CSkinManager& manager = n->skin->GetManager();
  auto* edit = dynamic_cast<CSkinEdit*>(manager.GetFocus());
  if (edit && (!edit->IsShown() || !edit->IsEnabled())) edit = nullptr;
  EntryState& state = *n->entryState;
  if (!edit) {
    if (state.edit) {
      state.edit = nullptr;
      gtk_widget_hide(n->entry);
      if (gtk_widget_get_visible(n->window)) gtk_widget_grab_focus(n->area);
    }
    return;
  }
  if (!n->subscribedEdits.count(edit)) {
    // While the entry stands in for the edit, the edit's own typing and caret keys are
    // stopped, after the window's subscribers have seen them: the entry edits the text.
    n->subscribedEdits.insert(edit);
    edit->SubscribeEvent([shared = n->entryState, edit](const SkinEvent& event) {
      if (shared->edit != edit) return true;
      if (event.type == EventType::Char) return false;
      return !(event.type == EventType::KeyDown &&
               (event.key == kKeyBack || event.key == kKeyDelete || event.key == kKeyLeft ||
                event.key == kKeyRight));
    });
  }
  GtkEntry* entry = GTK_ENTRY(n->entry);
  const bool attach = state.edit != edit;
  state.edit = edit;
  std::string text = ToUtf8(edit->GetText());
  n->syncingEntry = true;
  if (attach || text != gtk_entry_get_text(entry)) {
    gtk_entry_set_text(entry, text.c_str());
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  }
  n->syncingEntry = false;
  gtk_entry_set_visibility(entry, !edit->IsPasswordMode());
  gtk_entry_set_invisible_char(entry, CSkinEdit::kPasswordChar);
  gtk_editable_set_editable(GTK_EDITABLE(entry), !edit->IsReadOnly());
  // The entry counts characters where the edit counts UTF-16 units; they differ only for
  // characters outside the basic plane. Text set by code may be longer than typing may make
  // it: the entry must not cut it.
  const int length = static_cast<int>(g_utf8_strlen(text.c_str(), -1));
  gtk_entry_set_max_length(entry, std::max({0, edit->GetMaxChar(), length}));
  if (attach) {
    const PangoFontDescription* font = manager.GetFontDescription(edit->GetFont());
    std::string css =
        "entry { border: none; box-shadow: none; border-radius: 0; min-height: 0;"
        " padding: 0 " +
        std::to_string(edit->GetTextPadding().left) +
        "px; background-color: #FFFFFF; color: " + ColorCss(edit->GetTextColor()) +
        "; font-family: \"" + pango_font_description_get_family(font) +
        "\"; font-size: " + std::to_string(pango_font_description_get_size(font) / PANGO_SCALE) +
        "px; }";
    gtk_css_provider_load_from_data(n->entryCss, css.c_str(), -1, nullptr);
  }
  // Shown before it is sized: GTK keeps the size a hidden widget had asked for.
  gtk_widget_show(n->entry);
  PlaceEntry(n);
  if (attach || !gtk_widget_has_focus(n->entry)) {
    // The edit keeps the skin's focus (a click on a label does not take it), so the keys must
    // keep going to the entry. Focusing an entry selects its text, so the first key typed
    // would replace it all; the caret goes to the end when the entry comes, and stays where it
    // was when it gets the keys back.
    int caret = attach ? -1 : gtk_editable_get_position(GTK_EDITABLE(entry));
    gtk_widget_grab_focus(n->entry);
    gtk_editable_set_position(GTK_EDITABLE(entry), caret);
  }
}

void GtkBackendAccess::PlaceEntry(Native* n) {
  CSkinEdit* edit = n->entryState->edit;
  if (!edit) return;
  // Inside the edit's border, so the skin's frame stays visible around it.
  SkinRect pos = edit->GetPos();
  const int inset = 1;
  int x = pos.left + inset, y = pos.top + inset;
  int w = std::max(1, pos.Width() - 2 * inset), h = std::max(1, pos.Height() - 2 * inset);
  int cw = 0, ch = 0;
  gtk_widget_get_size_request(n->entry, &cw, &ch);
  GValue vx = G_VALUE_INIT, vy = G_VALUE_INIT;
  g_value_init(&vx, G_TYPE_INT);
  g_value_init(&vy, G_TYPE_INT);
  gtk_container_child_get_property(GTK_CONTAINER(n->layer), n->entry, "x", &vx);
  gtk_container_child_get_property(GTK_CONTAINER(n->layer), n->entry, "y", &vy);
  if (g_value_get_int(&vx) != x || g_value_get_int(&vy) != y)
    gtk_fixed_move(GTK_FIXED(n->layer), n->entry, x, y);
  if (cw != w || ch != h) gtk_widget_set_size_request(n->entry, w, h);
}

std::uint32_t SkinKeyFromGdk(unsigned int keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace:
      return kKeyBack;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      return kKeyTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      return kKeyReturn;
    case GDK_KEY_Escape:
      return kKeyEscape;
    case GDK_KEY_space:
      return kKeySpace;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return kKeyLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return kKeyUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return kKeyRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return kKeyDown;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
      return kKeyDelete;
    default:
      break;
  }
  // Letters and digits use their upper-case character as code, as the client's keys do.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return keyval - GDK_KEY_a + 'A';
  if ((keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) || (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9))
    return keyval;
  return 0;
}

}  // namespace SkinUI
