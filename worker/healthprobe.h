#pragma once

#include "worker/health.h"

#include <QDateTime>

class LocalJournal;
class XSettings;
struct ThreadTools;

// What a worker thread's own steps tell the lights, made on that thread
// from what the step just did; Health::post() carries it to the window.
namespace HealthProbe {

// The bank database as the last scan or connection attempt found it.
Health::Report unistream(bool open, const QString &error);
// The Contact folder after a scan: there, readable and writable; files the
// scan set aside into "rejected" make it yellow while they lie there.
Health::Report contactFolder(XSettings &settings);
// A try to hand tasks over (TaskExport::sigDeliveryTried); waiting: staged
// tasks left.
Health::Report delivery(XSettings &settings, bool delivered, int waiting);
// The journal: opens, and takes the write lock (given back at once).
Health::Report journal(LocalJournal &journal);
// When the oldest delivered fiscal task the print server has not taken was
// delivered; null when there is none.
QDateTime oldestUntaken(LocalJournal &journal);

// The Contact thread's look after its delivery and answer step: the task
// folder (or an empty FTP queue), the print server, the journal.
void afterAnswers(Health &health, ThreadTools &tools, qint64 answerWaitMs);

} // namespace HealthProbe
