@echo off
rem Nightly weekday rotation of a log file: six backups per weekday. Let the Task Scheduler
rem run it every night:
rem   schtasks /Create /SC DAILY /ST 23:55 /TN "Kerbelstatter log rotation" /TR "C:\Tools\Kerbelstatter-2.3.0.0-win64\examples\nightly-rotation.bat C:\Logs\app.log"
rem (the .zip unpacked to C:\Tools: its one folder holds the .exe and this examples folder).
rem It finds Kerbelstatter.exe beside itself or one folder up (as the .zip unpacks them).
rem Every night is appended to rotation.txt beside the log: a line with its date and time
rem ("=== %DATE% %TIME% ===", as the system writes them), the tool's lines and, on a failed
rem night, the tool's reasons. The task's result ("Last Run Result" in the Task Scheduler):
rem   0  a good night, its lines recorded in rotation.txt
rem   2  the night failed: the tool reported a failure, wrote a line that is not one of its
rem      rotation lines (the usage screen of a mistyped call), or ended with a status other
rem      than 0; the night's lines go to standard error
rem   3  the night could not be appended to rotation.txt; its lines go to standard error
rem      (2 wins when both happen)
rem  64  no log given (no argument, or an empty one): a one-line usage on standard error, and
rem      nothing else is done
rem Both rotation.txt and standard error get the lines as the tool writes them, in CR LF.
rem On a failed night the tool's reasons follow them in both (KERBELSTATTER_REASONS=1: one line
rem "Grund: ..." after each failure line, with the cause and what to do).
rem After a good night :AfterRotation runs (at the end of this file): put there what a program
rem that keeps its log open needs, such as the restart of a service.
setlocal DisableDelayedExpansion
set "LOG=%~1"
if "%LOG%"=="" (
    >&2 echo usage: %~nx0 LOG   ^(the log file to rotate, such as C:\Logs\app.log^)
    exit /b 64
)
for %%F in ("%LOG%") do set "REPORT=%%~dpFrotation.txt"
set "PROGRAM=%~dp0Kerbelstatter.exe"
if not exist "%PROGRAM%" set "PROGRAM=%~dp0..\Kerbelstatter.exe"
set "TONIGHT=%TEMP%\kerbelstatter-%RANDOM%%RANDOM%.txt"
set "WHY=%TONIGHT%.why"
set "NIGHT=%TONIGHT%.night"
set "KERBELSTATTER_REASONS=1"
"%PROGRAM%" bak6 "%LOG%" > "%TONIGHT%" 2> "%WHY%"
set "STATUS=%ERRORLEVEL%"

rem The tool's status is 0 for every run it completes, failed or not: its lines tell. A good
rem night has only deletion and rename lines ("Datei: ... existiert, geloescht", "Datei: ...
rem in: ... umbenannt"); anything else fails it: " Fehler beim loeschen", " Fehler beim
rem umbenennen", " gesperrt, Fehler beim sperren", "Datei existiert nicht :", or a line that
rem is not the tool's at all. The check reads how a line ends, which is always the tool's own
rem text: no Windows name holds a control character that could end a line early.
set "FAILED="
if not "%STATUS%"=="0" set "FAILED=1"
for /f "usebackq delims=" %%L in ("%TONIGHT%") do (
    set "LINE=%%L"
    call :Classify
)

rem Tonight for the report: its date and time, the tool's lines, and on a failed night the
rem tool's reasons.
> "%NIGHT%" echo === %DATE% %TIME% ===
type "%TONIGHT%" >> "%NIGHT%"
if defined FAILED type "%WHY%" >> "%NIGHT%"

rem The append worked when the report grew by exactly tonight (cmd tells a failed redirection
rem by no status that every Windows sets alike; sizes compare up to 2 GB).
set "BEFORE="
set "AFTER="
for %%R in ("%REPORT%") do set "BEFORE=%%~zR"
for %%T in ("%NIGHT%") do set "ADDED=%%~zT"
type "%NIGHT%" >> "%REPORT%" 2>nul
for %%R in ("%REPORT%") do set "AFTER=%%~zR"
set /a "EXPECTED=BEFORE+ADDED"
set "RESULT=0"
if not "%AFTER%"=="%EXPECTED%" (
    echo nightly-rotation: cannot append to "%REPORT%"; tonight's lines: 1>&2
    type "%TONIGHT%" 1>&2
    set "RESULT=3"
)
if defined FAILED (
    echo nightly-rotation: the rotation of "%LOG%" failed ^(status %STATUS%^): 1>&2
    type "%TONIGHT%" 1>&2
    type "%WHY%" 1>&2
    set "RESULT=2"
) else (
    call :AfterRotation
)
del "%TONIGHT%" "%WHY%" "%NIGHT%"
exit /b %RESULT%

rem Runs after a good night. A program that keeps its log open sharing delete access (so that
rem the log can move) goes on writing into the renamed copy (Dienstag_app.log), and no new
rem app.log appears until it opens its log again: for a service, restart it here, for example
rem   net stop "AppService"
rem   net start "AppService"
rem A program that holds its log open without sharing delete keeps it from moving at all, and
rem the night fails: stop it before the tool's call above ("net stop" there) and start it here.
:AfterRotation
exit /b 0

rem Fails the night unless LINE is a deletion or a rename line. The line is read only inside
rem quotes, and only by %-expansion, which never expands a second time: any name is safe.
:Classify
set "START=%LINE:~0,7%"
set "END10=%LINE:~-10%"
set "END21=%LINE:~-21%"
if not "%START%"=="Datei: " goto Failed
if "%END10%"==" umbenannt" exit /b 0
if "%END21%"==" existiert, geloescht" exit /b 0
:Failed
set "FAILED=1"
exit /b 0
