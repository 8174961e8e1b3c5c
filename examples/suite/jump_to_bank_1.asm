;@+ 00000 5C 00 80 01
;@08000 EA 6B
; Two directive lines: the address 08000 (file offset 0x8000, LoROM $018000)
; carries on from the first line, and the expected length stays 512 KiB.
org $008000
jml $018000

org $018000
nop
rtl
