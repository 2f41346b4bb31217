#pragma once
// The diagnosis report files the web server writes and alarmsend mails
// (device paths).
constexpr char kDiagnosisHtmlFile[] = "/userdisk/web/diagnosis.web";
constexpr char kDiagnosisTextFile[] = "/userdisk/web/diagnosis.txt";
