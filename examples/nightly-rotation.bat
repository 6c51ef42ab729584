@echo off
rem Nightly weekday rotation of a log file: six backups per weekday.
rem Put this file beside Kerbelstatter.exe and let the Task Scheduler run it every night:
rem   schtasks /Create /SC DAILY /ST 23:55 /TN "Kerbelstatter log rotation" /TR "C:\Tools\nightly-rotation.bat C:\Logs\app.log"
rem The tool's lines are appended to rotation.txt beside the log. A night whose rotation
rem failed is reported: its failure lines are shown, and the task's result is 2 (1 when the
rem tool's output could not be written, 0 for a good night).
setlocal
set "LOG=%~1"
if "%LOG%"=="" set "LOG=C:\Logs\app.log"
for %%F in ("%LOG%") do set "DIR=%%~dpF"
set "TONIGHT=%TEMP%\kerbelstatter-%RANDOM%%RANDOM%.txt"
"%~dp0Kerbelstatter.exe" bak6 "%LOG%" > "%TONIGHT%"
set "STATUS=%ERRORLEVEL%"
type "%TONIGHT%" >> "%DIR%rotation.txt"
rem The tool's own status stays 0 when a step fails: it says so in a line, and then no
rem step has run, or the rotation stopped before it could lose anything.
type "%TONIGHT%" | find "Fehler"
if not errorlevel 1 set "STATUS=2"
type "%TONIGHT%" | find "Datei existiert nicht"
if not errorlevel 1 set "STATUS=2"
del "%TONIGHT%"
exit /b %STATUS%
