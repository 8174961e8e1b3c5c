@echo off
rem run-tests.cmd FOLDER ROM_FILE
rem
rem Runs every *.asm file in FOLDER (not its subfolders) with the pralo.exe
rem beside this script, each test in a fresh temp\ folder, and prints each
rem failing test with its findings, then "N passed, M failed". Errorlevel 1
rem when any test failed or nothing could be run, 0 when all passed.
rem
rem Run it in pralo's working directory, ROOT\x\y, with the assembler at
rem ROOT\velk.exe. Paths may hold spaces; relative ones are taken from the
rem working directory. A test passes only when pralo exits with status 0 and
rem prints nothing: its usage line (status 0) counts as a failure.
setlocal EnableExtensions DisableDelayedExpansion
if "%~1"=="" goto usage
if "%~2"=="" goto usage
if not "%~3"=="" goto usage
set "pralo=%~dp0pralo.exe"
set "folder=%~1"
set "rom=%~2"
rem Without trailing backslashes: "%folder%\x.asm" is then the path shown.
:strip
if "%folder:~-1%"=="\" (
  set "folder=%folder:~0,-1%"
  goto strip
)

if not exist "%pralo%" (
  echo run-tests: pralo.exe is not beside this script
  exit /b 1
)
if not exist "%folder%\" (
  for %%t in ("%folder%") do echo run-tests: no folder "%%~t"
  exit /b 1
)
if not exist "%rom%" (
  for %%t in ("%rom%") do echo run-tests: no ROM file "%%~t"
  exit /b 1
)
if not exist ..\..\velk.exe if not exist ..\..\velk.com if not exist ..\..\velk.bat if not exist ..\..\velk.cmd (
  echo run-tests: no assembler ..\..\velk.exe: run this script in ROOT\x\y, with velk.exe in ROOT
  exit /b 1
)

rem The folder is walked with FOR /R, whose wildcard is not quoted (not
rem every cmd.exe matches a quoted one), keeping only the files right in it;
rem the working directory never changes. Test names are printed through FOR
rem variables, so that & ^ ! in them stay as they are.
for %%d in ("%folder%") do set "where=%%~fd\"
set /a passed=0, failed=0
for /r "%folder%" %%f in (*.asm) do (
  if /i "%%~dpf"=="%where%" (
    if exist temp\ rmdir /s /q temp
    mkdir temp
    "%pralo%" "%folder%\%%~nxf" "%rom%" > temp\run-tests.out
    call :judge
    if exist temp\run-tests.failed (
      for %%t in ("%folder%\%%~nxf") do echo FAIL: %%~t
      type temp\run-tests.failed
      type temp\run-tests.out
    )
  )
)
set /a total=passed + failed
if %total%==0 (
  for %%t in ("%folder%") do echo run-tests: no *.asm files in "%%~t"
  exit /b 1
)
echo %passed% passed, %failed% failed
if %failed% gtr 0 exit /b 1
exit /b 0

rem Judges the run just made from its errorlevel and temp\run-tests.out: a
rem pass only for status 0 and no output. A failure leaves
rem temp\run-tests.failed, with a note when the status was 0.
:judge
set "status=%errorlevel%"
set "size="
for %%s in (temp\run-tests.out) do set "size=%%~zs"
if "%status%"=="0" if "%size%"=="0" (
  set /a passed+=1
  goto :eof
)
set /a failed+=1
type nul > temp\run-tests.failed
if "%status%"=="0" echo exit status 0 with output: pralo did not run the test> temp\run-tests.failed
goto :eof

:usage
echo Usage: run-tests.cmd FOLDER ROM_FILE
echo Runs every *.asm in FOLDER with pralo.exe; run it in ROOT\x\y, velk.exe in ROOT.
exit /b 1
