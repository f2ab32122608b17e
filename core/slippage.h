#pragma once

#include <QString>
#include <QStringList>

class XSettings;

// The HTML page of a slip as the print server renders it: a centred table
// of one-cell rows, every tag and text on a line of its own. Row contents
// are markup: texts from outside must come here escaped.
class SlipPage
{
public:
    // afterTableTag: whatever a source has always written after the table
    // tag; pages already printed or stored must stay the same.
    explicit SlipPage(const QString &afterTableTag = QString());

    // The receipt title row at the top.
    void addTitle(const QString &content);
    void addRow(int sizePt, const QString &content, bool centered = false);
    // One small centred row per line of the terms text, empty lines included.
    void addTerms(const QString &terms);
    // The register's data; a page without a fiscal mark has none.
    void addFiscalBlock(const XSettings &s, const QString &fMark, const QString &fNum);

    QString html() const;

private:
    QStringList m_lines;
};
