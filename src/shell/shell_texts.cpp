/*
 * Two constant tables drive everything here: one pairs each language with its code, the other
 * holds each interface text in all ten languages. Language tags are reduced to a Language value,
 * and that value then serves as the index into both tables. The order of the Language enum, of the
 * code rows and of the words within each text row must therefore stay the same. Nothing is
 * modified at run time, so the functions may be called in any order.
 */
#include "shell/shell_texts.hpp"

#include <array>
#include <cstddef>

#include "util/text.hpp"

namespace duzoza::shell {
namespace {

// Sizes both tables. A surplus entry does not compile, but a forgotten one does: it is silently
// filled with an empty text. A new language needs this number, the enum, a code row and a word in
// every text row changed together.
constexpr std::size_t k_languages = 10;

// The views in both row types point at string literals, which live as long as the program.
struct LanguageRow {
    Language language;
    std::string_view code;
};

// In the order of the Language enum, which is the page's picker order.
constexpr std::array<LanguageRow, k_languages> k_codes{{
    {Language::English, "en"},
    {Language::ChineseSimplified, "zh-CN"},
    {Language::ChineseTraditional, "zh-TW"},
    {Language::Japanese, "ja"},
    {Language::Korean, "ko"},
    {Language::Spanish, "es"},
    {Language::French, "fr"},
    {Language::German, "de"},
    {Language::PortugueseBrazil, "pt-BR"},
    {Language::Russian, "ru"},
}};

struct TextRow {
    ShellText text;
    // One text per language, in the order of the Language enum.
    std::array<std::string_view, k_languages> words;
};

// Where the interface's own tables have a word (Settings, About, Copy,
// Close), it is the one they use; the rest are the words desktop menus use
// in each language. The ellipsis of Settings is the one character U+2026.
constexpr std::array<TextRow, 22> k_texts{{
    {ShellText::AboutProduct,
     {"About {}", "关于 {}", "關於 {}", "{} について", "{} 정보", "Acerca de {}", "À propos de {}", "Über {}",
      "Sobre {}", "О программе {}"}},
    {ShellText::Settings,
     {"Settings\u2026", "设置\u2026", "設定\u2026", "設定\u2026", "설정\u2026", "Configuración\u2026",
      "Paramètres\u2026", "Einstellungen\u2026", "Configurações\u2026", "Настройки\u2026"}},
    {ShellText::Quit, {"Quit", "退出", "結束", "終了", "종료", "Salir", "Quitter", "Beenden", "Sair", "Выйти"}},
    {ShellText::Edit, {"Edit", "编辑", "編輯", "編集", "편집", "Editar", "Édition", "Bearbeiten", "Editar", "Правка"}},
    {ShellText::Undo,
     {"Undo", "撤销", "復原", "元に戻す", "실행 취소", "Deshacer", "Annuler", "Rückgängig", "Desfazer", "Отменить"}},
    {ShellText::Redo,
     {"Redo", "重做", "重做", "やり直す", "다시 실행", "Rehacer", "Rétablir", "Wiederholen", "Refazer", "Повторить"}},
    {ShellText::Cut,
     {"Cut", "剪切", "剪下", "切り取り", "잘라내기", "Cortar", "Couper", "Ausschneiden", "Recortar", "Вырезать"}},
    {ShellText::Copy,
     {"Copy", "复制", "複製", "コピー", "복사", "Copiar", "Copier", "Kopieren", "Copiar", "Копировать"}},
    {ShellText::Paste,
     {"Paste", "粘贴", "貼上", "貼り付け", "붙여넣기", "Pegar", "Coller", "Einfügen", "Colar", "Вставить"}},
    {ShellText::SelectAll,
     {"Select All", "全选", "全選", "すべて選択", "모두 선택", "Seleccionar todo", "Tout sélectionner",
      "Alles auswählen", "Selecionar tudo", "Выделить всё"}},
    {ShellText::Window,
     {"Window", "窗口", "視窗", "ウィンドウ", "창", "Ventana", "Fenêtre", "Fenster", "Janela", "Окно"}},
    {ShellText::Minimize,
     {"Minimize", "最小化", "最小化", "最小化", "최소화", "Minimizar", "Réduire", "Minimieren", "Minimizar",
      "Свернуть"}},
    {ShellText::Maximize,
     {"Maximize", "最大化", "最大化", "最大化", "최대화", "Maximizar", "Agrandir", "Maximieren", "Maximizar",
      "Развернуть"}},
    {ShellText::Restore,
     {"Restore", "还原", "還原", "元のサイズに戻す", "이전 크기로 복원", "Restaurar", "Restaurer", "Wiederherstellen",
      "Restaurar", "Восстановить"}},
    {ShellText::CloseWindow,
     {"Close Window", "关闭窗口", "關閉視窗", "ウィンドウを閉じる", "창 닫기", "Cerrar ventana", "Fermer la fenêtre",
      "Fenster schließen", "Fechar janela", "Закрыть окно"}},
    {ShellText::Close,
     {"Close", "关闭", "關閉", "閉じる", "닫기", "Cerrar", "Fermer", "Schließen", "Fechar", "Закрыть"}},
    {ShellText::MainMenu,
     {"Main Menu", "主菜单", "主選單", "メインメニュー", "주 메뉴", "Menú principal", "Menu principal", "Hauptmenü",
      "Menu principal", "Главное меню"}},
    {ShellText::ChooseFolder,
     {"Choose Folder", "选择文件夹", "選擇資料夾", "フォルダーを選択", "폴더 선택", "Elegir carpeta",
      "Choisir un dossier", "Ordner wählen", "Escolher pasta", "Выбрать папку"}},
    {ShellText::OpenFile,
     {"Open File", "打开文件", "開啟檔案", "ファイルを開く", "파일 열기", "Abrir archivo", "Ouvrir un fichier",
      "Datei öffnen", "Abrir arquivo", "Открыть файл"}},
    {ShellText::SaveFile,
     {"Save File", "保存文件", "儲存檔案", "ファイルを保存", "파일 저장", "Guardar archivo", "Enregistrer le fichier",
      "Datei speichern", "Salvar arquivo", "Сохранить файл"}},
    {ShellText::SelectFile,
     {"Select File", "选择文件", "選擇檔案", "ファイルを選択", "파일 선택", "Seleccionar archivo",
      "Sélectionner un fichier", "Datei auswählen", "Selecionar arquivo", "Выбрать файл"}},
    {ShellText::SelectFiles,
     {"Select Files", "选择多个文件", "選擇多個檔案", "複数のファイルを選択", "파일 여러 개 선택",
      "Seleccionar archivos", "Sélectionner des fichiers", "Dateien auswählen", "Selecionar arquivos",
      "Выбрать файлы"}},
}};

// Turns a language into its table index, without a range check. The enum has no explicit values,
// so English is 0 and Russian 9; German is 7, which selects "de" in the code table.
std::size_t column(Language language)
{
    return static_cast<std::size_t>(language);
}

} // namespace

// Tries the narrowest match first: the exact code, then the Chinese and Portuguese families, then
// the base language of a regional tag.
std::optional<Language> language_for_tag(std::string_view tag)
{
    // Trimming, lower case and hyphens bring the spellings together: " zh_TW " becomes "zh-tw".
    // The table's codes are lowered as well before they are compared.
    std::string normalised = to_lower_ascii(trim_white_space(tag));
    for (char& c : normalised) {
        if (c == '_')
            c = '-';
    }
    if (normalised.empty())
        return std::nullopt;
    // This is the only step that can return English, since the last loop leaves it out.
    for (const auto& row : k_codes) {
        if (to_lower_ascii(row.code) == normalised)
            return row.language;
    }
    // A code counts only as the whole tag or followed by a subtag: "kok"
    // (Konkani) is not Korean, "zha" (Zhuang) not Chinese.
    auto starts = [&](std::string_view code) {
        return normalised.starts_with(code) && (normalised.size() == code.size() || normalised[code.size()] == '-');
    };
    // Chinese needs its own branch because the table holds only "zh-CN" and "zh-TW", which neither
    // "zh" nor "zh-hk" begins with. "zh-hk" and "zh-hant-mo" give Traditional; plain "zh" and
    // "zh-sg" have none of the three marks and give Simplified.
    if (starts("zh")) {
        bool traditional = normalised.find("tw") != std::string::npos || normalised.find("hk") != std::string::npos ||
                           normalised.find("hant") != std::string::npos;
        return traditional ? Language::ChineseTraditional : Language::ChineseSimplified;
    }
    // The same holds here: "pt" and "pt-pt" do not begin with "pt-br", so the general loop would
    // miss them.
    if (starts("pt"))
        return Language::PortugueseBrazil;
    // A regional English tag ("en-US") says nothing, as on the page: the
    // next tag decides, and English only when none does.
    for (const auto& row : k_codes) {
        // Chinese and Portuguese tags have returned by now, so what can match is a two-letter code
        // followed by a subtag: "fr-ca" gives French.
        std::string code = to_lower_ascii(row.code);
        if (row.language != Language::English && starts(code))
            return row.language;
    }
    return std::nullopt;
}

Language language_for_tags(const std::vector<std::string>& tags)
{
    // The order of the tags is their priority. {"en-US", "de-AT"} gives German because the first
    // tag yields nothing, while {"en", "de"} stops at English. An empty list falls through to
    // English.
    for (const auto& tag : tags) {
        if (auto language = language_for_tag(tag))
            return *language;
    }
    return Language::English;
}

std::string_view language_code(Language language)
{
    // Indexes directly instead of searching, which is right only while the rows follow the enum.
    // The returned view stays valid for the whole run.
    return k_codes[column(language)].code;
}

std::string shell_text(Language language, ShellText text, std::string_view product_name)
{
    std::string words;
    // Rows are found by their key, so their order in the table is free; only the words inside a
    // row are bound to the enum. A text that has no row comes back as an empty string.
    for (const auto& row : k_texts) {
        if (row.text == text) {
            words = std::string(row.words[column(language)]);
            break;
        }
    }
    // Replaces the first pair of braces only: "Über {}" with the name "X" becomes "Über X". Texts
    // without braces ignore the product name.
    if (auto braces = words.find("{}"); braces != std::string::npos)
        words.replace(braces, 2, product_name);
    return words;
}

} // namespace duzoza::shell
