#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>

class LocalJournal;

// A journal of two shifts for the shift totals: Z-reports of this program
// yesterday 08:00 and today 09:00 (and one today 11:00 still staged, which
// closed nothing), and transfers of both sources around them, each with the
// fiscal receipt that matters. Row ids in order:
//  1 Unistream, dated yesterday, 500.00: sale answered, then a return
//    answered today 10:30
//  2 Contact,   today, 700.00, no receipt             (before today's Z)
//  3 Unistream, today,   0.10, sale answered          (after it, as all below)
//  4 Unistream, today,   0.20, sale answered by hand
//  5 Contact,   today,   0.70, sale waiting for the FTP
//  6 Contact,   today, 1000.55, automatic sale failed
//  7 Unistream, dated yesterday, 250.00, return answered today 10:00
//  8 Contact,   today, 300.00, return delivered, no answer yet
namespace ShiftFixture {

QDateTime at(int daysAgo, int hour, int minute = 0);
// Writes the journal through journal's connection; false on any failure.
bool write(LocalJournal &journal);

} // namespace ShiftFixture
