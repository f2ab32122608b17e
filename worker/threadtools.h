#pragma once

#include "core/xsettings.h"
#include "delivery/qdownloadmanagerftp.h"
#include "delivery/taskexport.h"
#include "journal/localjournal.h"

// What one thread of the worker works with: its own settings, journal
// connection, FTP manager and task export. Made, used and destroyed on that
// thread only.
struct ThreadTools {
    explicit ThreadTools(int journalBusyMs = LocalJournal::defaultBusyTimeoutMs)
        : journal(nullptr, journalBusyMs)
    {
    }

    XSettings settings;
    LocalJournal journal;
    QDownloadManagerFTP ftp{&settings}; // follows the settings
    TaskExport exporter{&settings, &ftp};
};
