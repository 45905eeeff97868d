/*
 * Builds the widgets and texts of two GTK dialogs, the privacy notice and the About box. In the
 * notice, BuildControls registers the text view and the tick box by id, and OnInitDialog and OnOK
 * fetch them again by those ids, so it has to run before either. OnOK turns the tick into the flag
 * that ShowAgain() reports. The About box only shows an icon and labels and keeps no state of its
 * own.
 */
#include "app/tovi_dialogs.h"

#include "app/interface_language.h"
#include "app/resources.h"
#include "app/window.h"

namespace tovi {

const char* SecurityAlertText() {
    // The adjacent literals join into one string, so Tr receives the whole notice as a single
    // argument and the line breaks come only from the \n marks.
    return Tr(
        "Tovilane ビューアーをお使いの皆様へ\n"
        "\n"
        "演歌ファイル（.enka）には、曲を作った方のゲーム機に登録されていた"
        "お名前などの個人情報が含まれていることがあります。"
        "メールなどで受け取ったファイルを、このビューアー以外の方法で開いたり"
        "そのまま転送したりすると、最初に受け取った方の個人情報が"
        "次に受け取った方に見えてしまうおそれがあります。\n"
        "\n"
        "このため、Tovilane ビューアーはファイルを開くたびに内容を確かめ、"
        "個人情報が残っている場合はその部分を消去してから、"
        "ファイルを書き直します。曲名、作詞、作曲、唄、歌詞などの曲の内容は"
        "変わりません。書き直されたファイルは、安心してほかの方に"
        "お渡しいただけます。\n"
        "\n"
        "ファイルが書き込みできない場所にある場合や、読み取り専用になっている"
        "場合は、ファイルを開くことができません。書き込みできる場所に"
        "コピーしてから開いてください。\n"
        "\n"
        "このお知らせは、「今後このメッセージを表示しない。」に"
        "チェックを付けて OK を押すまで、ファイルを開くたびに表示されます。");
}

std::string CSecurityAlertDialog::GetCaption() const {
    return Tr("Tovilane ビューアー");
}

void CSecurityAlertDialog::BuildControls(GtkWidget* content) {
    GtkWidget* frame = gtk_frame_new(Tr("ご注意ください"));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 8);
    GtkWidget* icon = NewDialogIcon("dialog-information");
    gtk_widget_set_valign(icon, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // Sideways scrolling is off, so the text has to fit the width by wrapping. It wraps between
    // characters, since Japanese sentences offer few spaces to break at.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroller, 400, 280);
    GtkWidget* text = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_CHAR);
    gtk_container_add(GTK_CONTAINER(scroller), text);
    gtk_box_pack_start(GTK_BOX(row), scroller, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(frame), row);
    gtk_box_pack_start(GTK_BOX(content), frame, TRUE, TRUE, 4);
    GtkWidget* check = gtk_check_button_new_with_label(Tr("今後このメッセージを表示しない。"));
    gtk_box_pack_start(GTK_BOX(content), check, FALSE, FALSE, 4);
    AddItem(kNoticeTextId, text);
    AddItem(kDontShowAgainId, check);
}

int CSecurityAlertDialog::OnInitDialog() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(GetItem(kNoticeTextId)));
    // A length of -1 makes GTK read up to the terminating null.
    gtk_text_buffer_set_text(buffer, SecurityAlertText(), -1);
    return 1;
}

void CSecurityAlertDialog::OnOK() {
    GtkWidget* check = GetItem(kDontShowAgainId);
    // A missing tick box counts as unticked. The flag is stored before the base handler runs, and
    // nothing else changes it, so closing the notice without OK leaves it as it was.
    showAgain_ = !(check && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
    Dialog::OnOK();
}

std::string CAboutDialog::GetCaption() const {
    return Tr("Tovilane ビューアーについて");
}

// Nothing reads these widgets back, so none is registered with AddItem.
void CAboutDialog::BuildControls(GtkWidget* content) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 8);
    GtkWidget* icon = NewDialogIcon(kAppIconName);
    gtk_box_pack_start(GTK_BOX(row), icon, FALSE, FALSE, 0);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(lines), gtk_label_new(Tr("Tovilane ビューアー")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), gtk_label_new(Tr("Version 1.3")), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), lines, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), row, FALSE, FALSE, 0);
    GtkWidget* notice1 =
        gtk_label_new(Tr("Tovilane Viewer for Linux: free software, built from its own sources."));
    GtkWidget* notice2 =
        gtk_label_new(Tr("Songs, pictures, instruments and voice are all our own data kit."));
    // A label fills its row and centres its text by default; this puts both notices at the
    // starting edge.
    gtk_widget_set_halign(notice1, GTK_ALIGN_START);
    gtk_widget_set_halign(notice2, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(content), notice1, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), notice2, FALSE, FALSE, 0);
}

}  // namespace tovi
