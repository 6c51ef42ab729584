@echo off
rem Nightly weekday rotation of a log file: six backups per weekday. Let the Task Scheduler
rem run it every night:
rem   schtasks /Create /SC DAILY /ST 23:55 /TN "Kerbelstatter log rotation" /TR "C:\Tools\Kerbelstatter-2.3.0.0-win64\examples\nightly-rotation.bat C:\Logs\app.log"
rem (the .zip unpacked to C:\Tools: its one folder holds the .exe and this examples folder).
rem It finds Kerbelstatter.exe beside itself or one folder up (as the .zip unpacks them).
rem Every night is appended to rotation.txt beside the log: a line with its date and time
rem ("=== %DATE% %TIME% ===", as the system writes them), the tool's lines, and what the tool
rem wrote on standard error (its reasons on a failed night, a warning of a mistyped count).
rem The task's result ("Last Run Result" in the Task Scheduler):
rem   0  a good night, its lines recorded in rotation.txt
rem   2  the night failed: the tool ended with a status other than 0 (a failure line, the lock
rem      refused, the usage screen of a mistyped call, a write that failed, or no program);
rem      the night's lines go to standard error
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
rem The tool's exit status tells the night (KERBELSTATTER_STATUS=1): 0 a good night, nothing to
rem do included; 2 a failure line; 75 the directory's lock refused; 64 the usage screen of a
rem mistyped call; 1 a write that failed or no memory. Any status but 0 fails the night, also
rem that of a program cmd cannot find (9009).
set "KERBELSTATTER_REASONS=1"
set "KERBELSTATTER_STATUS=1"
"%PROGRAM%" bak6 "%LOG%" > "%TONIGHT%" 2> "%WHY%"
set "STATUS=%ERRORLEVEL%"
set "FAILED="
if not "%STATUS%"=="0" set "FAILED=1"

rem Tonight for the report: its date and time, the tool's lines, and what the tool wrote on
rem standard error.
> "%NIGHT%" echo === %DATE% %TIME% ===
type "%TONIGHT%" >> "%NIGHT%"
type "%WHY%" >> "%NIGHT%"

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
rem A good night can still have a warning of the tool's on standard error (a mistyped count).
if defined FAILED (
    echo nightly-rotation: the rotation of "%LOG%" failed ^(status %STATUS%^): 1>&2
    type "%TONIGHT%" 1>&2
    type "%WHY%" 1>&2
    set "RESULT=2"
) else (
    type "%WHY%" 1>&2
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
rem the night fails: stop it before the tool's call above ("net stop" there) and start it
rem again right after that call ("net start" there), so that it runs again after every night,
rem good or failed; not here, which runs after a good night only.
:AfterRotation
exit /b 0
