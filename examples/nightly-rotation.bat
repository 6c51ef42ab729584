@echo off
rem Nightly weekday rotation of a log file: six backups per weekday.
rem Put this file beside Kerbelstatter.exe and let the Task Scheduler run it every night:
rem   schtasks /Create /SC DAILY /ST 23:55 /TN "Kerbelstatter log rotation" /TR "C:\Tools\nightly-rotation.bat C:\Logs\app.log"
rem The tool's lines are appended to rotation.txt beside the log.
setlocal
set "LOG=%~1"
if "%LOG%"=="" set "LOG=C:\Logs\app.log"
for %%F in ("%LOG%") do set "DIR=%%~dpF"
"%~dp0Kerbelstatter.exe" bak6 "%LOG%" >> "%DIR%rotation.txt"
exit /b %ERRORLEVEL%
