/*
 * Builds a slip's HTML page as a list of lines. The constructor opens the body and the table, and
 * each added row takes three lines: opening tags, content and closing tags. html() appends the
 * closing tags and joins the lines with newlines.
 */
#include "core/slippage.h"

#include "core/xsettings.h"

namespace {
const QString rowEnd = QStringLiteral("</td></tr>");
}

SlipPage::SlipPage(const QString &afterTableTag)
{
    // afterTableTag goes on the table tag's own line, not on a new one.
    m_lines << QStringLiteral("<html><body margins=\"0\"  width=\"100%\" >") << QStringLiteral("<br />")
            << QStringLiteral("<table align=\"center\" border=\"0\" width=\"85%\" cellspacing=\"0\" cellpadding=\"3\"  >")
                   + afterTableTag;
}

void SlipPage::addTitle(const QString &content)
{
    m_lines << QStringLiteral("<tr><td style=\"font-size:12pt;\"   align=\"center\">") << content << rowEnd;
}

void SlipPage::addRow(int sizePt, const QString &content, bool centered)
{
    // For sizePt 8 and centered, the opening cell reads font-size:8pt followed by a centre
    // alignment. When not centered, the second placeholder is empty and the tag ends right after
    // the style.
    m_lines << QStringLiteral("<tr><td style=\"font-size:%1pt;\"%2>")
                   .arg(QString::number(sizePt), centered ? QStringLiteral(" align=\"center\"") : QString())
            << content << rowEnd;
}

void SlipPage::addTerms(const QString &terms)
{
    // The terms come from the settings: text, not markup.
    for (const QString &line : terms.split(QLatin1Char('\n')))
        addRow(8, line.toHtmlEscaped(), true);
}

void SlipPage::addFiscalBlock(const XSettings &s, const QString &fMark, const QString &fNum)
{
    // With no fiscal mark nothing is added, whatever fNum holds.
    if (fMark.isEmpty())
        return;
    // The settings' texts and the print server's answer: text, not markup.
    for (const QString &line : {QStringLiteral("СНО:         %1").arg(s.SNO.toHtmlEscaped()),
                                QStringLiteral("Сайт ФНС:    %1").arg(s.FNS.toHtmlEscaped()),
                                QStringLiteral("Пользователь: %1").arg(s.User.toHtmlEscaped()),
                                QStringLiteral("Адрес:       %1").arg(s.Address.toHtmlEscaped()),
                                QStringLiteral("Кассир:      %1").arg(s.Kassir.toHtmlEscaped()),
                                QStringLiteral("ИНН:         %1").arg(s.INN.toHtmlEscaped()),
                                QStringLiteral("ЗН ККТ:      %1").arg(s.SNKKT.toHtmlEscaped()),
                                QStringLiteral("ФПД:         %1").arg(fMark.toHtmlEscaped()),
                                QStringLiteral("ФД №:         %1").arg(fNum.toHtmlEscaped())})
        addRow(8, line);
}

QString SlipPage::html() const
{
    // A copy takes the closing line, so m_lines stays open and html() can be called again.
    return (QStringList(m_lines) << QStringLiteral("</table><br /><br /></body></html>")).join(QLatin1Char('\n'));
}
