;@+ 10000 12 34 56 78
; db puts bytes where org points: $028000 is file offset 0x10000.
org $028000
db $12,$34,$56,$78
